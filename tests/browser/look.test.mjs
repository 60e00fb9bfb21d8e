// How the page holds up in Chromium against the service on a fresh stand-in PC: in Windows'
// high-contrast colours every pressed choice and the current tab still stand out; names and
// texts of one long word never make the page scroll sideways; in a narrow window every section
// of the menu is in sight.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startService } from './rig.mjs';
import { contrast } from './measure.mjs';
import { clean, freshPc, onPage, pcTool, serviceCall } from './stand.mjs';

const go = (page, name) => page.evaluate((n) => Corvane.go(n), name);

// How each button of the page that shows a choice is drawn: pressed ones and the others, each as
// the look that tells them apart (colours, frame).
const pressedLooks = (page) => page.evaluate(() => {
  const look = (node) => {
    const s = getComputedStyle(node);
    return [s.backgroundColor, s.color, s.borderTopWidth, s.borderTopColor, s.outlineStyle, s.outlineWidth].join(' ');
  };
  const pressed = '#page button[aria-pressed="true"], #page button[aria-checked="true"]:not(.switch), #tabs button[aria-current="page"]';
  const other = '#page button[aria-pressed="false"], #page button[aria-checked="false"]:not(.switch), #tabs button:not([aria-current])';
  return { pressed: Array.from(document.querySelectorAll(pressed), look), other: Array.from(document.querySelectorAll(other), look) };
});

async function pressedStandOut(page, where) {
  await page.waitForFunction(() => !document.querySelector('#page.opening'));
  const { pressed, other } = await pressedLooks(page);
  assert.ok(pressed.length > 0 && other.length > 0, `${where}: choices to compare`);
  for (const look of pressed) assert.ok(!other.includes(look), `${where}: a pressed choice looks like the others (${look})`);
  await clean(page, `${where} in high contrast`);
}

test("in Windows' high-contrast colours pressed choices and the current tab stand out, and stay readable", async () => {
  const pc = freshPc();
  pc.run('Program Files\\Steam\\steam.exe');
  const service = await startService();
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    await page.emulateMedia({ colorScheme: 'light', forcedColors: 'active', reducedMotion: 'reduce' });
    // A program's current rule and the section's current tab.
    await go(page, 'programs');
    await page.click('li[data-program="win:steam.exe"] summary');
    await page.waitForSelector('li[data-program="win:steam.exe"] button[aria-pressed="true"]');
    await pressedStandOut(page, 'Programs');
    // The text size.
    await go(page, 'more');
    await page.waitForSelector('button[data-scale][aria-pressed="true"]');
    await pressedStandOut(page, 'Settings');
    // The chosen days of a plan being set up.
    await go(page, 'quiet');
    await page.click('button:has-text("Set up step by step")');
    await page.click('[data-who="child"]');
    for (const step of [2, 3]) {
      await page.click('#setup-next');
      await page.waitForSelector(`[data-step="${step}"]`);
    }
    await page.waitForSelector('button[data-day][aria-pressed="true"]');
    await pressedStandOut(page, 'the days of a plan');
    await page.emulateMedia({ colorScheme: 'dark', forcedColors: 'active' });
    await pressedStandOut(page, 'the days of a plan, dark');
  });
});

// One word of 240 letters, as a program, a PC, an incident and a plan may be named.
const long = 'w'.repeat(240);

test('names and texts of one long word wrap, so no page scrolls sideways in a wide or a narrow window', async () => {
  const pc = freshPc();
  pc.run(`Program Files\\${long.slice(0, 40)}\\${long}.exe`);
  // The longest server address a profile holds, beside a PC named with the long word.
  const server = '[2001:db8:ffff:ffff:ffff:ffff:ffff:ffff]:51820';
  const profile = {
    privateKey: 'yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=', addresses: ['10.8.0.2/32'], dns: ['10.8.0.1'], mtu: 1420,
    serverPublicKey: 'HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=', endpoint: server,
    endpoints: [server, '198.51.100.7:51820'], keepalive: 25, name: long, admin: true,
  };
  await (await startService()).stop();
  pcTool('data-put', 'profile.sealed', { input: JSON.stringify(profile) });
  const service = await startService();
  // And waiting, past the first day, so that it stands in the log's table and on New programs too.
  assert.equal(serviceCall({ op: 'learn', on: false }).ok, true);
  pcTool('classify', `\\device\\harddiskvolume3\\users\\crew\\downloads\\${long}.exe`, '93.184.216.34', 'tcp', '443');
  const plan = { on: false, windows: [{ from: 1320, to: 360, days: [1, 2, 3, 4, 5, 6, 7] }], groups: ['social'], apps: [], name: 'Family time' };
  for (const request of [{ op: 'incidentAdd', text: JSON.stringify({ kind: 'phishing', what: long, done: long }) }, { op: 'quiet', text: JSON.stringify(plan) }]) {
    const answer = serviceCall(request);
    assert.equal(answer.ok, true, answer.words);
  }
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    const pages = [
      ['programs', 'li[data-program] strong'], ['quick', 'li[data-quick]'], ['sea', '#page li'], ['vpn', '#servers li'],
      ['incident', '#page li'], ['quiet', '[data-plan-program]'], ['log', '#log-table'], ['new', 'li[data-waiting]'],
    ];
    for (const width of [1180, 700]) {
      await page.setViewportSize({ width, height: 800 });
      for (const [name, shows] of pages) {
        await go(page, name);
        await page.waitForSelector(shows, { state: 'attached' });
        if (name === 'quiet') await page.evaluate(() => { for (const d of document.querySelectorAll('#page details')) d.open = true; });
        assert.ok(await page.evaluate((w) => document.body.textContent.includes(w), long.slice(0, 200)), `${name} shows the long name`);
        const wide = await page.evaluate(() => ({ page: document.documentElement.scrollWidth, window: window.innerWidth,
          main: document.getElementById('main').scrollWidth - document.getElementById('main').clientWidth }));
        assert.ok(wide.page <= wide.window && wide.main <= 0, `${name} at ${width} pixels: ${JSON.stringify(wide)}`);
      }
    }
  });
});

test('in a narrow window every section of the menu is in sight', async () => {
  const pc = freshPc();
  const service = await startService();
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    for (const width of [700, 420]) {
      await page.setViewportSize({ width, height: 800 });
      const seen = await page.evaluate(() => Array.from(document.querySelectorAll('#sections button'), (b) => {
        const r = b.getBoundingClientRect();
        return r.left >= 0 && r.right <= window.innerWidth && r.width > 0;
      }));
      assert.deepEqual(seen, Array(9).fill(true), `${width} pixels`);
      const rows = await page.evaluate(() => { const s = document.getElementById('sections'); return s.scrollWidth <= s.clientWidth; });
      assert.ok(rows, `${width} pixels: the menu's row does not hide sections to the side`);
      // The last section opens with a click, as the first does.
      await page.click('#sections button:has-text("Settings and help")');
      assert.equal(await page.textContent('#title'), 'Settings');
      await clean(page, `narrow menu at ${width} pixels`);
    }
  });
});

// The colour of one pixel of an element's screenshot, [r, g, b], at x, y of the element.
async function pixels(page, selector, points) {
  const shot = (await page.locator(selector).first().screenshot({ animations: 'disabled' })).toString('base64');
  return page.evaluate(async ([png, at]) => {
    const image = new Image();
    image.src = `data:image/png;base64,${png}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const scale = image.width / at.width;
    return at.points.map(([x, y]) => Array.from(context.getImageData(Math.round(x * scale), Math.round(y * scale), 1, 1).data.slice(0, 3)));
  }, [shot, { width: (await page.locator(selector).first().boundingBox()).width, points }]);
}

const apart = (a, b) => Math.max(...a.map((v, i) => Math.abs(v - b[i]))) > 60;

test("in Windows' high-contrast colours the score ring and every switch's knob are drawn", async () => {
  const pc = freshPc();
  const service = await startService();
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    for (const colorScheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme, forcedColors: 'active', reducedMotion: 'reduce' });
      await page.evaluate(() => Corvane.go('home'));
      await page.waitForSelector('.home-score');
      const score = Number(await page.getAttribute('.home-score', 'data-score'));
      assert.ok(score >= 50, `score ${score}`);
      // The ring: its first tenth (clockwise from the top) is drawn, apart from the hole in its
      // middle and from the card around it.
      const size = (await page.locator('.home-score').boundingBox()).width;
      const half = size / 2;
      const band = half - size * 0.05;
      const turn = 0.05 * 2 * Math.PI;
      const [ring, hole, corner] = await pixels(page, '.home-score', [[half + band * Math.sin(turn), half - band * Math.cos(turn)], [half, half * 0.6], [1, 1]]);
      assert.ok(apart(ring, hole) && apart(ring, corner), `${colorScheme}: the ring ${ring} on ${hole} and ${corner}`);
      // A switch that is off (At sea) and one that is on (the firewall): the knob stands apart
      // from the empty side of its track.
      for (const [selector, on] of [['#home-sea button.switch', false], ['#home-firewall button.switch', true]]) {
        assert.equal(await page.getAttribute(selector, 'aria-checked'), String(on));
        const box = await page.locator(selector).boundingBox();
        const knobAt = on ? box.width - box.height / 2 : box.height / 2;
        const emptyAt = on ? box.height / 2 : box.width - box.height / 2;
        const [knob, empty] = await pixels(page, selector, [[knobAt, box.height / 2], [emptyAt, box.height / 2]]);
        assert.ok(apart(knob, empty), `${colorScheme}, ${selector}: the knob ${knob} on its track ${empty}`);
      }
      await clean(page, `Health check in high contrast, ${colorScheme}`);
    }
  });
});

// The keyboard's focus ring against what lies around it, computed from the colours the page
// draws: the ring is outside the control, so it stands on the control's surroundings (the card,
// the page's background, the menu's gradient at each of its colours). Non-text contrast asks
// for 3 : 1 at least.
const ringAround = (page, selector) => page.evaluate((s) => {
  const node = document.activeElement;
  if (!node.matches(s)) return null;
  const style = getComputedStyle(node);
  const behind = [];
  for (let up = node.parentElement; up; up = up.parentElement) {
    const look = getComputedStyle(up);
    const image = look.backgroundImage.match(/rgba?\([^)]*\)/g) || [];
    // A gradient covers what is under it.
    if (image.length) { behind.push(...image); break; }
    if (look.backgroundColor !== 'rgba(0, 0, 0, 0)') { behind.push(look.backgroundColor); break; }
  }
  return { ring: style.outlineColor, style: style.outlineStyle, width: parseFloat(style.outlineWidth), behind };
}, selector);

test('the focus ring stands at 3 : 1 or more against the card, the page and the menu, in light and dark', async (t) => {
  const pc = freshPc();
  const service = await startService();
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme, forcedColors: 'none', reducedMotion: 'reduce' });
      const places = [['a button in a card', '#page .card button'], ['the Quick help button on the page', '#quick-help'], ['a section of the menu', '#sections button']];
      for (const [where, selector] of places) {
        // Reached with Tab, as a keyboard user does, so the ring is the one the browser shows.
        await page.evaluate(() => document.activeElement.blur());
        let ring = null;
        for (let i = 0; i < 60 && !ring; i += 1) {
          await page.keyboard.press('Tab');
          ring = await ringAround(page, selector);
        }
        assert.ok(ring, `${scheme}: Tab reaches ${where}`);
        assert.equal(ring.style, 'solid', `${scheme}, ${where}`);
        assert.ok(ring.width >= 2, `${scheme}, ${where}: ${ring.width} pixels`);
        const ratios = ring.behind.map((colour) => contrast(ring.ring, colour));
        const least = Math.min(...ratios);
        t.diagnostic(`${scheme}, ${where}: ring ${ring.ring}, ${ratios.map((r) => r.toFixed(2)).join(' / ')} : 1`);
        assert.ok(least >= 3, `${scheme}, ${where}: ${least.toFixed(2)} : 1 against ${ring.behind.join(', ')}`);
      }
    }
  });
});
