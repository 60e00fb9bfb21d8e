// The page shell in Chromium against the service on a fresh stand-in PC: finding one's way
// (menu, keys, Find a page, quick help, the welcome box), changes behind the settings PIN, texts
// from the service that look like markup, and the 3-second poll with the not-running screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { accessProblems, openPage, startService } from './rig.mjs';
import { emptyPc } from './stand.mjs';

const text = (page, selector) => page.evaluate((s) => document.querySelector(s).textContent, selector);
const texts = (page, selector) => page.evaluate((s) => Array.from(document.querySelectorAll(s), (n) => n.textContent), selector);
// Bound calls reach the rig in order: once a request of the test is answered, every request
// the page sent before it is counted.
const settled = (page) => page.evaluate(() => qxAsk('[]'));
const sent = (rig, op) => rig.calls.filter((c) => c[0] === 'qxSend' && JSON.parse(c[2]).op === op).length;

// Colours are judged once the page's opening fade has run (the page is faint while it fades in).
async function clean(page, where) {
  await page.waitForFunction(() => !document.querySelector('#page.opening'));
  assert.deepEqual(await accessProblems(page), [], where);
}

// axe-core waits on the page's own timers: let the page's time flow while it looks.
async function cleanWhileTimeFlows(page, where) {
  await page.clock.resume();
  try {
    await clean(page, where);
  } finally {
    await pauseJustAhead(page);
  }
}

// Stops the flowing clock a moment after the page's now. On a busy machine the page's time may
// pass that moment before the pause arrives, which the clock refuses: then ask its now again.
async function pauseJustAhead(page) {
  for (let tries = 1; ; tries++) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 50);
      return;
    } catch (e) {
      if (tries === 20 || !String(e).includes('to the past')) throw e;
    }
  }
}

test('the menu, the keys, Find a page and quick help lead to every page', async () => {
  const root = emptyPc();
  const service = await startService();
  const rig = await openPage();
  const { page } = rig;
  try {
    // The welcome box comes once the first state is there, and once per profile.
    await page.waitForSelector('#welcome[open]');
    assert.match(await text(page, '#version'), /^Version \d/);
    await clean(page, 'welcome box');
    await page.click('#welcome-start');
    await page.reload();
    await page.waitForFunction(() => document.getElementById('version').textContent.startsWith('Version'));
    assert.equal(await page.evaluate(() => document.getElementById('welcome').open), false);
    await clean(page, 'Health check');
    // Both palettes and Windows' high-contrast colours.
    for (const media of [{ colorScheme: 'dark' }, { colorScheme: 'light', forcedColors: 'active' }]) {
      await page.emulateMedia(media);
      await clean(page, JSON.stringify(media));
    }
    // Every page of the menu opens with its title and is clean as drawn from a fresh PC's state
    // (without the opening animation, which fades the page in).
    await page.emulateMedia({ colorScheme: 'light', forcedColors: 'none', reducedMotion: 'reduce' });
    const every = await page.evaluate(() => Corvane.pageInfo.map(({ name, title, chapter, lines }) =>
      ({ name, title, lines: lines.length, chapter: Boolean(Corvane.chapter(chapter)) })));
    assert.equal(every.length, 24);
    for (const { name, title, lines, chapter } of every) {
      assert.equal(lines, 3, name);
      assert.ok(chapter, `the manual has the chapter of ${name}`);
      await page.evaluate((n) => Corvane.go(n), name);
      assert.equal(await text(page, '#title'), title, name);
      await clean(page, name);
    }

    await page.click('#sections button:has-text("Programs")');
    assert.equal(await text(page, '#title'), 'Programs');
    assert.deepEqual(await texts(page, '#tabs button'), ['Programs', 'New programs', 'Quick start', 'Sort into groups', 'Updates']);
    assert.equal(await text(page, '#sections button[aria-current="true"]'), 'Programs');
    await page.click('#tabs button:has-text("Sort into groups")');
    assert.equal(await text(page, '#title'), 'Sort into groups');
    assert.equal(await text(page, '#tabs button[aria-current="page"]'), 'Sort into groups');

    for (const [keys, title] of [['Alt+9', 'Settings'], ['F1', 'Help and manual'], ['Alt+1', 'Health check'],
                                 ['Control+f', 'Programs'], ['Alt+5', 'PC safety']]) {
      await page.keyboard.press(keys);
      assert.equal(await text(page, '#title'), title, keys);
    }

    // Find a page: the hits in the table's order; Enter opens the first, Escape empties the box.
    for (const [typed, hits] of [
      ['battery', ['Device health']],
      ['  DATA ', ['Quick start', 'Updates', 'At sea', 'Data use']],
      ['zzz', []],
    ]) {
      await page.fill('#find', typed);
      assert.deepEqual(await texts(page, '#hits button'), hits, typed);
    }
    assert.equal(await text(page, '#hits'), 'Nothing found for "zzz"');
    await page.keyboard.press('Escape');
    assert.equal(await page.inputValue('#find'), '');
    await page.fill('#find', 'data');
    await page.keyboard.press('Enter');
    assert.equal(await text(page, '#title'), 'Quick start');
    assert.equal(await page.inputValue('#find'), '');
    await page.fill('#find', 'usage');
    await page.click('#hits button');
    assert.equal(await text(page, '#title'), 'Data use');

    // Quick help: three lines, then the manual's chapter for the page.
    await page.click('#quick-help');
    assert.equal((await texts(page, '#help-lines p')).length, 3);
    await clean(page, 'quick help');
    await page.click('#help-read');
    assert.equal(await text(page, '#help-more h3'), 'Data use');
    assert.equal(await page.isVisible('#help-read'), false);
    // Keys are left alone while a dialog is open.
    await page.keyboard.press('Alt+1');
    assert.equal(await text(page, '#title'), 'Data use');
    await page.click('#help-ok');
    assert.equal(await page.evaluate(() => document.querySelector('dialog[open]')), null);

    // Below 760 pixels the menu sits above the page.
    await page.setViewportSize({ width: 700, height: 800 });
    const menu = await page.locator('#menu').boundingBox();
    const main = await page.locator('#main').boundingBox();
    assert.ok(menu.y + menu.height <= main.y, 'menu above the page');
    await clean(page, 'narrow window');

    // The shared formats.
    const formats = [
      ['size', 0, '0 B'], ['size', 1023, '1023 B'], ['size', 1024, '1 KB'], ['size', 1536, '2 KB'],
      ['size', 1048576, '1.0 MB'], ['size', 1572864, '1.5 MB'], ['size', 1073741824, '1.00 GB'],
      ['size', 1610612736, '1.50 GB'], ['when', 0, 'never'],
      ['esc', `<b class="x">Tom & Jerry's</b>`, '&lt;b class=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/b&gt;'],
    ];
    for (const [format, value, want] of formats) {
      assert.equal(await page.evaluate(([f, v]) => Corvane[f](v), [format, value]), want, `${format}(${value})`);
    }
    assert.notEqual(await page.evaluate(() => Corvane.when(1797396417)), 'never');

    assert.deepEqual(rig.elsewhere, []);
    assert.deepEqual(rig.errors, []);
  } finally {
    await rig.close();
    await service.stop();
    rmSync(root, { recursive: true, force: true });
  }
});

test('a change behind the PIN is sent once more after the PIN, and service texts stay text', async () => {
  const root = emptyPc();
  const service = await startService();
  const rig = await openPage({ storage: { welcomed: '1' } });
  const { page } = rig;
  const alerts = [];
  page.on('dialog', (d) => { alerts.push(d.message()); d.dismiss(); });
  try {
    await page.waitForFunction(() => Corvane.state());
    // The first day would let the program in by itself: end it, so the program waits.
    await page.evaluate(() => Corvane.ask({ op: 'learn', on: false }, true));
    const program = '<img src=x onerror=alert(1)>';
    execFileSync(process.env.CORVANE_PC_TOOL,
      ['classify', `\\device\\harddiskvolume3\\users\\crew\\${program}`, '93.184.216.34', 'tcp', '443']);
    // The page's own poll brings the waiting program: the badge counts it.
    await page.waitForFunction(() => document.querySelector('#sections .badge')?.textContent === '1');
    const path = await page.evaluate(() => Corvane.state().new[0].path);

    await page.evaluate(() => Corvane.ask({ op: 'pinSet', text: '2468' }, true));
    await page.evaluate(() => Corvane.ask({ op: 'pinLock' }, true));

    // Turned down with shut: the PIN box, no toast; Cancel sends nothing again.
    const cancelled = page.evaluate((p) => Corvane.gated({ op: 'answer', path: p, allow: 'yes' }), path);
    await page.waitForSelector('#pin[open]');
    await clean(page, 'PIN box');
    assert.equal(await text(page, '#toast'), '');
    await page.click('#pin-no');
    assert.equal((await cancelled).shut, true);
    assert.equal(sent(rig, 'answer'), 1);
    assert.equal(await text(page, '#toast'), '');

    // A wrong PIN says so under the field and empties it; the right one sends the change once more.
    const answered = page.evaluate((p) => Corvane.gated({ op: 'answer', path: p, allow: 'yes' }), path);
    await page.waitForSelector('#pin[open]');
    await page.fill('#pin-field', '1111');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('pin-words').textContent !== '');
    assert.equal(await text(page, '#pin-words'), 'That is not the PIN.');
    assert.equal(await page.inputValue('#pin-field'), '');
    // While the change waits for the PIN, another change does nothing.
    assert.equal(await page.evaluate(() => Corvane.act({ op: 'state' })), null);
    await page.fill('#pin-field', '2468');
    await page.click('#pin-yes');
    const answer = await answered;
    assert.equal(answer.ok, true);
    assert.equal(sent(rig, 'answer'), 3);
    assert.equal(await text(page, '#toast'), `${program} is allowed.`);
    assert.equal(await page.evaluate(() => document.querySelector('#sections .badge')), null);

    // A request button that needs a yes asks first; Cancel (where the focus starts) or Escape
    // sends nothing.
    for (const no of ['Escape', 'Cancel']) {
      const asked = page.evaluate(() => Corvane.send({ op: 'forget', id: 'win:<img src=x onerror=alert(1)>' }));
      await page.waitForSelector('#sure[open]');
      assert.equal(await text(page, '#sure-title'), 'Take this program off the list?');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'sure-no');
      await clean(page, 'question box');
      await page.keyboard.press(no === 'Escape' ? 'Escape' : 'Enter');
      assert.equal(await asked, null);
    }
    assert.equal(sent(rig, 'forget'), 0);

    // Nothing the service said became markup or ran.
    assert.equal(await page.evaluate(() => document.querySelectorAll('img').length), 0);
    assert.deepEqual(alerts, []);
    assert.deepEqual(rig.elsewhere, []);
    assert.deepEqual(rig.errors, []);
  } finally {
    await rig.close();
    await service.stop();
    rmSync(root, { recursive: true, force: true });
  }
});

test('the poll keeps asking, rests while the window is hidden, and follows the service', async () => {
  const root = emptyPc();
  const rig = await openPage({ storage: { welcomed: '1' }, clock: true, answers: { qxRelease: false } });
  const { page } = rig;
  try {
    // No service: the first answer shows the not-running screen.
    await page.waitForSelector('#down.shown');
    await cleanWhileTimeFlows(page, 'not-running screen');
    await page.click('#release');
    await page.waitForFunction(() => document.getElementById('release-words').textContent !== '');
    assert.equal(await text(page, '#release-words'),
      'That could not be started from here. Restart the PC, or ask an administrator of this PC.');

    // The service starts: the next poll takes the screen away without a click.
    const service = await startService();
    try {
      await settled(page);
      const before = sent(rig, 'state');
      await page.clock.runFor(3000);
      await page.waitForFunction(() => !document.getElementById('down').classList.contains('shown'));
      assert.equal(sent(rig, 'state'), before + 1);
      assert.match(await text(page, '#version'), /^Version \d/);

      // A page drawn through the shell, as a section draws one: the poll writes anew only what
      // changed, so the field keeps its node, the focus, the typed text and the cursor.
      await page.evaluate(() => {
        const { el } = Corvane;
        window.drawn = 0;
        window.pressed = [];
        Corvane.page('home', {
          draw: () => el('div', { class: 'card' },
            el('p', { id: 'count' }, `Drawn ${++window.drawn} times`),
            el('input', { type: 'text', id: 'field', 'aria-label': 'Field' }),
            el('button', { on: { click: () => window.pressed.push('plain') } }, 'Plain'),
            el('button', { class: 'main', on: { click: () => window.pressed.push('main') } }, 'Main'),
            el('button', { class: 'main', send: { op: 'state' } }, 'Send')),
        });
        Corvane.go('home');
      });
      await page.fill('#field', 'typed here');
      await page.evaluate(() => {
        const field = document.getElementById('field');
        field.__mine = true;
        field.setSelectionRange(2, 5);
      });
      const drawn = await page.evaluate(() => window.drawn);
      await page.clock.runFor(3000);
      await page.waitForFunction((n) => window.drawn > n, drawn);
      assert.deepEqual(await page.evaluate(() => {
        const field = document.getElementById('field');
        return [field.__mine, field === document.activeElement, field.value, field.selectionStart, field.selectionEnd];
      }), [true, true, 'typed here', 2, 5]);
      assert.equal(await text(page, '#count'), `Drawn ${drawn + 1} times`);
      // Enter in the field presses the first main button after it.
      await page.keyboard.press('Enter');
      assert.deepEqual(await page.evaluate(() => window.pressed), ['main']);
      // A request button is disabled while its change runs and has the focus again after it.
      const changes = sent(rig, 'state');
      await page.focus('button[data-send]');
      await page.keyboard.press('Enter');
      await page.waitForFunction((n) => !Corvane.busy() && document.activeElement.hasAttribute('data-send'), changes);
      await settled(page);
      assert.equal(sent(rig, 'state'), changes + 1);
      assert.equal(await page.evaluate(() => document.querySelector('button[data-send]').disabled), false);

      // Hidden, the page does not ask; shown again, it asks at once.
      await page.evaluate(() => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
        document.dispatchEvent(new Event('visibilitychange'));
      });
      await settled(page);
      const hidden = sent(rig, 'state');
      await page.clock.runFor(9000);
      await settled(page);
      assert.equal(sent(rig, 'state'), hidden);
      await page.evaluate(() => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
        document.dispatchEvent(new Event('visibilitychange'));
      });
      await settled(page);
      assert.equal(sent(rig, 'state'), hidden + 1);

      // A toast stays 6 seconds; a new one starts the 6 seconds again.
      await page.evaluate(() => Corvane.toast('First words.'));
      await page.clock.runFor(4000);
      await page.evaluate(() => Corvane.toast('Second words.'));
      await page.clock.runFor(4000);
      assert.equal(await text(page, '#toast'), 'Second words.');
      await page.clock.runFor(2100);
      assert.equal(await text(page, '#toast'), '');
    } finally {
      await service.stop();
    }
    await page.clock.runFor(3000);
    await page.waitForSelector('#down.shown');
    assert.deepEqual(rig.elsewhere, []);
    assert.deepEqual(rig.errors, []);
  } finally {
    await rig.close();
    rmSync(root, { recursive: true, force: true });
  }
});
