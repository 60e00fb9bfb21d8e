// Every page of a lived-in PC in Chromium against the service, light, dark, in a 700-pixel
// window, at 150 % zoom and in Windows' high-contrast colours: no time, date, size or address is
// split over two lines, no word breaks while its box has room for it whole, no text carries a
// doubled full stop, nothing sticks out of its card, no two controls of a page are read with the
// same name, axe-core finds nothing; and a screenshot of every page in every look is written for a person to look at
// (into CORVANE_PAGE_OUT, which the build sets to page-run/ beside the test, else a folder under
// the system's temporary folder).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startService } from './rig.mjs';
import { buttonNames, wordBreaks } from './measure.mjs';
import { clean, lived, livedInPc, onPage } from './stand.mjs';

const out = join(process.env.CORVANE_PAGE_OUT || join(tmpdir(), 'corvane-page-run'), 'lived');

const looks = [
  { name: 'light', width: 1180, height: 800, media: { colorScheme: 'light', forcedColors: 'none' }, axe: true },
  { name: 'dark', width: 1180, height: 800, media: { colorScheme: 'dark', forcedColors: 'none' }, axe: false },
  { name: 'narrow', width: 700, height: 800, media: { colorScheme: 'light', forcedColors: 'none' }, axe: false },
  { name: 'contrast', width: 1180, height: 800, media: { colorScheme: 'dark', forcedColors: 'active' }, axe: true },
  // A 1,180-pixel window at 150 % zoom lays the page out in 787 pixels.
  { name: 'zoomed', width: 787, height: 533, media: { colorScheme: 'light', forcedColors: 'none' }, axe: false },
];

// What the page shows, measured in the browser: figure cells on more than one line, texts with a
// doubled full stop, and things that stick out of their card, each named so a failure says where.
const measure = () => {
  const figures = [
    /^\d{1,2}:\d{2}(:\d{2})?(\s?[AP]M)?$/i,
    /^[A-Z][a-z]{2,8} \d{1,2}, \d{4}(, \d{1,2}:\d{2}(\s?[AP]M)?)?$/,
    /^(about )?\d+(\.\d+)? (B|KB|MB|GB)(\/s| a second)?$/,
    /^\d+(\.\d+)? (kbit|Mbit)\/s$/,
    /^(\d{1,3}\.){3}\d{1,3}(:\d+)?$/,
  ];
  const page = document.getElementById('page');
  const seen = (node) => node.getClientRects().length > 0;
  const lines = (node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    return new Set(Array.from(range.getClientRects()).filter((r) => r.width > 0).map((r) => Math.round(r.bottom))).size;
  };
  const cells = Array.from(page.querySelectorAll('*')).filter((n) => n.children.length === 0 && seen(n)
    && figures.some((f) => f.test(n.textContent.trim())));
  const split = cells.filter((n) => lines(n) > 1).map((n) => n.textContent.trim());

  const doubled = (page.innerText.match(/(^|[^.])\.\.(?!\.).{0,30}/gm) || []).map((m) => m.trim());

  const wide = [];
  for (const card of page.querySelectorAll('.card')) {
    if (!seen(card)) continue;
    const box = card.getBoundingClientRect();
    const walker = document.createTreeWalker(card, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      // What a folded part holds is not shown until it is opened.
      const element = node.nodeType === Node.TEXT_NODE ? node.parentElement : node;
      const folded = element.closest('details:not([open])');
      if (folded && !element.closest('summary') && element !== folded) continue;
      let rects;
      if (node.nodeType === Node.TEXT_NODE) {
        if (!node.nodeValue.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        rects = Array.from(range.getClientRects());
      } else {
        rects = Array.from(node.getClientRects());
      }
      for (const r of rects) {
        if (r.width > 0 && (r.left < box.left - 1 || r.right > box.right + 1)) {
          const what = node.nodeType === Node.TEXT_NODE ? `"${node.nodeValue.trim().slice(0, 30)}"` : node.tagName.toLowerCase() + (node.id ? '#' + node.id : '');
          wide.push(`${what} in ${card.id || card.className}: ${Math.round(r.left)}..${Math.round(r.right)} of ${Math.round(box.left)}..${Math.round(box.right)}`);
          break;
        }
      }
    }
  }
  const sideways = document.documentElement.scrollWidth > window.innerWidth;
  return { cells: cells.length, split, doubled, wide: wide.slice(0, 5), sideways };
};

test('a lived-in PC: every page in every look keeps its figures whole, its stops single and its cards whole', async () => {
  const pc = livedInPc();
  await (await startService()).stop();
  pc.fleet();
  const service = await startService();
  lived();
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    // What the pages read once they are opened: a clean in the history, a scan's list, a safety
    // check and Device health's reading.
    await page.waitForFunction(() => Corvane.state().log?.length >= 3 && Corvane.state().new?.length >= 1);
    const first = await page.evaluate(() => qxAsk(JSON.stringify({ op: 'cleanRun', list: ['temp', 'dumps'] })).then(JSON.parse));
    assert.equal(first.ok, true, first.words);
    await page.evaluate(() => Corvane.go('clean'));
    await page.click('#clean-scan');
    await page.waitForSelector('[data-kind="gpu"]');
    await page.evaluate(() => Corvane.go('safety'));
    await page.click('#secure-check');
    await page.waitForSelector('#secure-lines');
    await page.evaluate(() => Corvane.go('device'));
    await page.waitForSelector('[data-tile]');

    const names = await page.evaluate(() => Corvane.sections.flatMap((s) => s.pages.map(([name]) => name)));
    assert.equal(names.length, 24);
    let figures = 0;
    let controlsNamed = 0;
    for (const look of looks) {
      await page.setViewportSize({ width: look.width, height: look.height });
      await page.emulateMedia({ ...look.media, reducedMotion: 'reduce' });
      mkdirSync(join(out, look.name), { recursive: true });
      for (const name of names) {
        await page.evaluate((n) => Corvane.go(n), name);
        await page.waitForFunction(() => !document.querySelector('#page.opening, #page .loading'));
        if (name === 'help') await page.evaluate(() => { for (const d of document.querySelectorAll('#page details')) d.open = true; });
        const where = `${name}, ${look.name}`;
        const found = await page.evaluate(measure);
        figures += found.cells;
        assert.deepEqual(found.split, [], `${where}: figures over two lines`);
        assert.deepEqual(found.doubled, [], `${where}: a doubled full stop`);
        assert.deepEqual(found.wide, [], `${where}: wider than its card`);
        assert.equal(found.sideways, false, `${where}: the page scrolls sideways`);
        assert.deepEqual(await page.evaluate(wordBreaks), [], `${where}: words broken while they had room`);
        if (look.name === 'light') {
          // Every menu of a row open, so its choices are counted too.
          await page.evaluate(() => { for (const d of document.querySelectorAll('#page details.menu')) d.open = true; });
          const controls = await buttonNames(page);
          controlsNamed += controls.all;
          assert.deepEqual(controls.repeated, [], `${where}: controls read with the same name`);
          await page.evaluate(() => { for (const d of document.querySelectorAll('#page details.menu')) d.open = false; });
        }
        if (look.axe) await clean(page, where);
        await page.screenshot({ path: join(out, look.name, `${name}.png`), fullPage: true });
      }
    }
    // The walk met the figures it is about: times and addresses of the log, sizes of Clean up.
    assert.ok(figures > 100, `${figures} figure cells`);
    assert.ok(controlsNamed > 150, `${controlsNamed} controls named`);
  });
});
