// The pages' layout measured in Chromium on a lived-in PC against the service: the scan list's
// sizes and tick boxes each in one column, the Programs page of eight programs short enough to
// take in, its rows offering only what the service takes, and the rough edges a crew member
// noticed: the speed dial's key, the tiles' gap, the At sea switches, the little bars, the
// safety list's marks, the incident form, the narrow window's menu, the log's search hint,
// empty Quick start cards, the Health check's lines and speed card, a row's rules on one line,
// the Updates switches beside their names, the drives' sizes and At sea's counts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startService } from './rig.mjs';
import { clean, lived, livedInPc, onPage, serviceCall } from './stand.mjs';

const go = (page, name) => page.evaluate((n) => Corvane.go(n), name);
const boxes = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => {
  const r = n.getBoundingClientRect();
  return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
}));
const oneX = (list, side) => new Set(list.map((b) => Math.round(b[side]))).size === 1;

test('a lived-in PC: columns that line up, a short Programs page and no rough edges', async () => {
  const pc = livedInPc();
  await (await startService()).stop();
  pc.fleet();
  const service = await startService();
  lived();
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    await page.setViewportSize({ width: 1180, height: 800 });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.waitForFunction(() => Corvane.state().log?.length >= 3);

    // The scan list: one column of sizes (their right edges) and one of tick boxes, across
    // every row of every section, however long a kind's words.
    await go(page, 'clean');
    await page.click('#clean-scan');
    await page.waitForSelector('[data-kind="gpu"]');
    await page.click('#clean-see-gpu');
    await page.waitForSelector('[data-files="gpu"]');
    const sizes = await boxes(page, 'li.clean-kind .clean-size');
    const ticks = await boxes(page, 'li.clean-kind input[type="checkbox"]');
    const rows = await boxes(page, 'li.clean-kind');
    assert.ok(rows.length >= 8, `${rows.length} kinds`);
    assert.equal(sizes.length, rows.length);
    assert.equal(ticks.length, rows.length);
    assert.ok(oneX(sizes, 'right'), `sizes end at ${sizes.map((b) => Math.round(b.right))}`);
    assert.ok(oneX(ticks, 'left'), `tick boxes start at ${ticks.map((b) => Math.round(b.left))}`);
    // Each on its own row, beside the row's name.
    rows.forEach((row, i) => {
      assert.ok(sizes[i].top >= row.top && sizes[i].top < row.top + 40, `size ${i} in the row's first line`);
      assert.ok(ticks[i].top >= row.top && ticks[i].top < row.top + 40, `tick box ${i} in the row's first line`);
    });
    // The bars of "What was found" all start at one x.
    assert.ok(oneX(await boxes(page, '.clean-bars meter'), 'left'), 'What was found');
    await clean(page, 'the scan list');

    // Programs: eight programs in their groups, 4,014 pixels tall before. The budget, in an
    // 800-pixel window: the cards above the groups 760 pixels (the bar, the two ways to Quick
    // start and Sort, finding and moving, the network connection), each program's row 110 (its
    // name, why and folder on three lines), each group's card around its rows 120 (its heading
    // line), each empty group's line 44, and the page's foot 100. Each part is held to its own
    // share, and the whole page to the sum.
    await go(page, 'programs');
    await page.waitForSelector('li[data-program="win:vlc.exe"]');
    const state = serviceCall({ op: 'state' }).state;
    assert.equal(state.programs.length, 8);
    const empty = state.groups.filter((g) => !state.programs.some((p) => p.group === g.id)).length;
    const full = state.groups.length - empty;
    assert.ok(empty >= 3, `${empty} empty groups`);
    const parts = await page.evaluate(() => {
      const height = (n) => n.getBoundingClientRect().height;
      const cards = Array.from(document.querySelectorAll('section.group'));
      return {
        above: document.querySelector('section.group').getBoundingClientRect().top - document.getElementById('page').getBoundingClientRect().top,
        rows: Array.from(document.querySelectorAll('li.program'), height),
        frames: cards.map((c) => height(c) - Array.from(c.querySelectorAll('li.program'), height).reduce((a, b) => a + b, 0)),
        lines: Array.from(document.querySelectorAll('#empty-groups li'), height),
        tall: document.getElementById('main').scrollHeight,
      };
    });
    assert.ok(parts.above <= 760, `above the groups: ${parts.above}`);
    for (const [what, list, most] of [['a row', parts.rows, 110], ['a group card', parts.frames, 120], ['an empty group', parts.lines, 44]]) {
      for (const h of list) assert.ok(h <= most, `${what}: ${Math.round(h)} pixels`);
    }
    const bound = 760 + 8 * 110 + full * 120 + empty * 44 + 100;
    assert.ok(parts.tall <= bound, `Programs is ${parts.tall} pixels tall, above ${bound}`);
    assert.equal(await page.locator('#empty-groups li').count(), empty);
    assert.equal(await page.locator('section.group').count(), state.groups.length - empty);
    // Each program: its main choice and "More"; Windows' own program offers no Block and no
    // removal, a blocked program offers Allow.
    for (const p of state.programs) {
      const row = `li[data-program="${p.id}"]`;
      const shown = await page.$$eval(`${row} .choices > button, ${row} .choices > details > summary`, (n) => n.map((x) => x.textContent));
      if (p.id === 'win:system') assert.deepEqual(shown, p.allowed ? ['More'] : ['Allow', 'More'], p.id);
      else assert.deepEqual(shown, [p.allowed ? 'Block' : 'Allow', 'More'], p.id);
    }
    await page.click('li[data-program="win:system"] summary');
    assert.deepEqual(await page.$$eval('li[data-program="win:system"] .menu-box button', (n) => n.map((x) => x.textContent)), ['Allow', 'Same as group']);
    assert.equal(await page.$('li[data-program="win:system"] select'), null);
    await clean(page, 'Programs with a menu open');
    await page.click('li[data-program="win:system"] summary');

    // Health check: the speed dial's key under the dial, the needle clear of the scale's
    // labels, cards beside the speed card at their own height, the bars of today's glance at
    // one x.
    await go(page, 'home');
    await page.waitForSelector('#home-dial');
    const [dial] = await boxes(page, '#home-dial svg');
    for (const key of await boxes(page, '#home-dial figcaption p')) assert.ok(key.top >= dial.bottom - 1, 'the key is under the dial');
    assert.ok((await boxes(page, '#home-dial figcaption p.quiet'))[0].height < 50, 'the key reads across the card');
    const clear = await page.evaluate(() => {
      const needle = document.querySelector('#home-dial g.needle');
      const was = needle.style.transform;
      const out = [];
      for (const label of document.querySelectorAll('#home-dial .mark-label')) {
        // The needle stood on each mark in turn.
        const i = Array.prototype.indexOf.call(document.querySelectorAll('#home-dial .mark-label'), label);
        needle.style.transform = `rotate(${150 + 48 * i}deg)`;
        const a = needle.getBoundingClientRect();
        const b = label.getBoundingClientRect();
        const overlap = Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
        if (overlap && !(a.width < 1 || a.height < 1)) out.push(label.textContent);
      }
      needle.style.transform = was;
      return out;
    });
    assert.deepEqual(clear, [], 'the needle covers these labels');
    // No card of the speed card's rows is stretched empty: what it holds reaches near its foot.
    const speed = (await boxes(page, '#home-speed'))[0];
    const filled = await page.$$eval('#home-cards > .card', (cards) => cards.map((card) => {
      const box = card.getBoundingClientRect();
      const last = card.lastElementChild.getBoundingClientRect();
      return { id: card.id, top: box.top, bottom: box.bottom, empty: box.bottom - last.bottom - parseFloat(getComputedStyle(card).paddingBottom) };
    }));
    const besideSpeed = filled.filter((b) => b.top < speed.bottom - 2 && b.bottom > speed.top + 2);
    assert.ok(besideSpeed.length >= 3, 'cards beside the speed card');
    for (const b of besideSpeed) assert.ok(b.empty < 120, `${b.id} is stretched ${Math.round(b.empty)} pixels empty beside the speed card`);
    assert.ok(oneX(await boxes(page, '#home-week meter'), 'left'), 'Today at a glance');

    // Tiles leave a gap above the card under them.
    for (const name of ['data', 'device']) {
      await go(page, name);
      await page.waitForSelector('.tiles');
      const gap = await page.$eval('.tiles', (t) => {
        const next = t.nextElementSibling;
        return next ? next.getBoundingClientRect().top - t.getBoundingClientRect().bottom : 16;
      });
      assert.ok(gap >= 8, `${name}: the tiles touch the card below (${gap} pixels)`);
    }

    // At sea: each switch right beside its name.
    await go(page, 'sea');
    const far = await page.$$eval('.switch-line', (lines) => lines.map((l) => {
      const s = l.querySelector('button.switch').getBoundingClientRect();
      const name = l.querySelector('button.switch').nextElementSibling.getBoundingClientRect();
      return name.left - s.right;
    }));
    assert.ok(far.length >= 12 && far.every((d) => d >= 0 && d <= 24), `switches ${far}`);

    // Stopped connections: the bars at one x, the search hint whole.
    await go(page, 'log');
    assert.ok(oneX(await boxes(page, '#log-most meter'), 'left'), 'Stopped most often');
    const hint = await page.$eval('#log-search', (input) => {
      const s = getComputedStyle(input);
      const context = document.createElement('canvas').getContext('2d');
      context.font = `${s.fontSize} ${s.fontFamily}`;
      return { needs: context.measureText(input.placeholder).width, has: input.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight) };
    });
    assert.ok(hint.needs <= hint.has, `the hint needs ${hint.needs} pixels of ${hint.has}`);

    // PC safety: one kind of mark per line (no bullets beside the ticks).
    await go(page, 'safety');
    await page.click('#secure-check');
    await page.waitForSelector('#secure-lines li');
    assert.deepEqual([...new Set(await page.$$eval('#secure-lines li', (l) => l.map((x) => getComputedStyle(x).listStyleType)))], ['none']);

    // Incidents: boxes for free text, as wide as the form and a few lines high.
    await go(page, 'incident');
    const card = (await boxes(page, '#incident-what'))[0];
    const form = await page.$eval('#incident-what', (t) => t.closest('.card').clientWidth);
    for (const box of await boxes(page, 'textarea')) {
      assert.ok(box.width >= form * 0.85 && box.height >= 80, `a text box of ${Math.round(box.width)} x ${Math.round(box.height)}`);
    }
    assert.ok(card.width > 0);

    // Quick start: a kind with no program has no card.
    await go(page, 'quick');
    await page.waitForFunction(() => !document.querySelector('#page .loading'));
    // (A folded card counts its programs in its heading.)
    const cards = await page.$$eval('section[data-kind]', (s) => s.map((x) => [x.dataset.kind, Number(x.querySelector('h2 .quiet').textContent)]));
    assert.ok(cards.length > 0 && cards.every(([, n]) => n > 0), JSON.stringify(cards));

    // Health check: the lines that need the user start where the rest of their card does.
    await go(page, 'home');
    const inset = await page.$eval('#home-needs', (card) => {
      const start = card.getBoundingClientRect().left + parseFloat(getComputedStyle(card).paddingLeft);
      return Array.from(card.querySelectorAll('li > span'), (s) => Math.round(s.getBoundingClientRect().left - start));
    });
    assert.ok(inset.length >= 2 && inset.every((d) => Math.abs(d) <= 2), `the lines start ${inset} pixels in`);
    // The speed is said once on its card, and the scale's ends each on one line.
    const speedCard = await page.$eval('#home-speed', (c) => {
      const lines = (node, pattern) => {
        const at = node.nodeValue.search(pattern);
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + node.nodeValue.match(pattern)[0].length);
        return new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top))).size;
      };
      const scale = Array.from(c.querySelectorAll('figcaption p'), (p) => p.firstChild).find((n) => /goes by tens/.test(n.nodeValue));
      return { text: c.innerText, now: c.querySelector('.dial-value').textContent, ends: [lines(scale, /1\skbit\/s/), lines(scale, /100\sMbit\/s/)] };
    });
    assert.equal(speedCard.text.split(speedCard.now).length - 1, 1, speedCard.text);
    assert.deepEqual(speedCard.ends, [1, 1], "the scale's ends each on one line");

    // Programs: a row's three rules on one line, and no row reads a reason that only repeats
    // its tag or a note that says nothing.
    await go(page, 'programs');
    await page.click('li[data-program="win:firefox.exe"] summary');
    const ruleTops = await page.$$eval('li[data-program="win:firefox.exe"] .menu-box button[data-rule]', (b) => b.map((x) => Math.round(x.getBoundingClientRect().top)));
    assert.equal(ruleTops.length, 3);
    assert.equal(new Set(ruleTops).size, 1, `the rules stand at ${ruleTops}`);
    await page.click('li[data-program="win:firefox.exe"] summary');
    const said = await page.$$eval('li.program .program-about > p', (p) => p.map((x) => x.textContent.trim()));
    assert.deepEqual(said.filter((t) => /^(Allowed|Blocked)\.( Program\.)?$|^Program\.$/.test(t)), []);

    // Updates: each kind's switch on the line of its name.
    await go(page, 'updates');
    const beside = await page.$$eval('li[data-hold]', (rows) => rows.map((r) => {
      const name = r.querySelector('strong').getBoundingClientRect();
      const toggle = r.querySelector('button.switch').getBoundingClientRect();
      return toggle.top < name.bottom && toggle.left > name.right;
    }));
    assert.ok(beside.length >= 3 && beside.every(Boolean), `switches beside their names: ${beside}`);

    // Device health: drives without the zeros of whole numbers.
    await go(page, 'device');
    await page.waitForSelector('#drives li');
    assert.deepEqual((await page.$$eval('#drives li', (l) => l.map((x) => x.textContent))).filter((t) => /\.0+ [KMG]B/.test(t)), []);

    // At sea: a group's name and its count read apart, also where colours are the system's.
    await go(page, 'sea');
    assert.match(await page.$eval('#sea-groups li', (l) => l.textContent), /^System, \d+ programs?$/);

    // A 700 by 500 window: the menu takes a quarter of it at most, and every section is in it.
    await page.setViewportSize({ width: 700, height: 500 });
    await go(page, 'home');
    const menu = (await boxes(page, '#menu'))[0];
    assert.ok(menu.height <= 125, `the menu is ${menu.height} pixels of 500`);
    assert.equal(await page.locator('#sections button').count(), 9);
    await clean(page, 'the narrow menu');
  });
});
