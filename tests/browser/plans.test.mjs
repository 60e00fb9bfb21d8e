// The Family and quiet pages in Chromium against the service on a fresh stand-in PC: a plan set
// up step by step and changed on its page, the family filter switched, and the settings PIN
// set, closed and asked for by a later change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startService } from './rig.mjs';
import { clean, freshPc, onPage, sentOps, serviceCall, text, texts } from './stand.mjs';

const saved = (kind) => serviceCall({ op: 'state' }).state[kind];
const toastSays = (page, words) => page.waitForFunction((w) => document.getElementById('toast').textContent === w, words);

async function pressNext(page, step) {
  await page.click('#setup-next');
  await page.waitForSelector(`[data-step="${step}"]`);
}

test('quiet hours and study time are set up step by step and changed on their pages', async () => {
  const pc = freshPc();
  pc.run('Program Files\\Steam\\steam.exe');
  const service = await startService();
  await onPage(pc, service, { answers: { qxAccount: 'admin' } }, async (rig) => {
    const { page } = rig;
    await page.click('#sections button:has-text("Family and quiet")');
    assert.equal(await text(page, '#quiet-unset'), 'Not set up yet');
    await page.click('button:has-text("Set up step by step")');
    assert.equal(await text(page, '#setup-title-head'), 'Set up Quiet hours');

    // Step 1: Next waits for a choice.
    assert.equal(await page.isDisabled('#setup-next'), true);
    await page.click('[data-who="child"]');
    await pressNext(page, 2);
    // Step 2: an empty name takes the default for the choice.
    assert.equal(await page.getAttribute('#setup-title', 'placeholder'), 'Family time');
    await page.fill('#setup-why', '  So that we all sleep well.  ');
    await pressNext(page, 3);
    // Step 3: the kind's default time; a window that starts and ends alike is refused.
    assert.equal(await page.inputValue('#setup-from'), '22:00');
    assert.equal(await page.inputValue('#setup-to'), '06:00');
    await page.fill('#setup-to', '22:00');
    await page.click('#setup-next');
    await toastSays(page, 'Choose two different times and at least one day.');
    assert.equal(await text(page, '[data-step]'), 'Step 3 of 5');
    await page.fill('#setup-to', '6:30');
    await pressNext(page, 4);
    await clean(page, 'set-up, step 4');
    // Step 4: Social media is chosen by default; add Video and music and one listed site.
    assert.equal(await page.getAttribute('[data-setup-group="social"]', 'aria-pressed'), 'true');
    await page.click('[data-setup-group="video"]');
    await page.waitForSelector('[data-site-group="social"]');
    await page.click('[data-site-group="social"] summary');
    await page.click('[data-service="tiktok"]');
    await pressNext(page, 5);
    assert.equal(await text(page, '[data-resting]'), 'Resting: Social media, Video and music; TikTok.');
    assert.equal(sentOps(rig, 'quiet').length, 0);
    await page.click('#setup-start');
    await toastSays(page, 'Family time is set up.');

    const quiet = saved('quiet');
    assert.deepEqual(
      { on: quiet.on, name: quiet.name, why: quiet.why, windows: quiet.windows, groups: quiet.groups, sites: quiet.sites },
      { on: true, name: 'Family time', why: 'So that we all sleep well.', windows: [{ from: 1320, to: 390, days: [1, 2, 3, 4, 5, 6, 7] }],
        groups: ['social', 'video'], sites: ['tiktok'] });
    assert.equal(await text(page, 'h2.plan-title'), 'Family time');
    assert.equal(await text(page, '.why'), '"So that we all sleep well."');
    assert.equal(await text(page, '[data-window="0"] span'), '22:00 to 06:30 Every day');
    await clean(page, 'Quiet hours');

    // Times on the plan page: weekend mornings; a window past midnight is fine.
    for (const d of [1, 2, 3, 4, 5]) await page.click(`[data-day="quiet-${d}"]`);
    await page.fill('#quiet-from', '7:30');
    await page.fill('#quiet-to', '09:00');
    await page.click('button:has-text("Add this time")');
    await page.waitForSelector('[data-window="1"]');
    assert.deepEqual(saved('quiet').windows[1], { from: 450, to: 540, days: [6, 7] });
    for (const [from, to] of [['12:00', '13:00'], ['14:00', '15:00'], ['16:00', '17:00'], ['18:00', '19:00']]) {
      const before = await page.locator('[data-window]').count();
      await page.fill('#quiet-from', from);
      await page.fill('#quiet-to', to);
      await page.click('button:has-text("Add this time")');
      await page.waitForFunction((n) => document.querySelectorAll('[data-window]').length === n, before + 1);
    }
    const sentBefore = sentOps(rig, 'quiet').length;
    await page.fill('#quiet-from', '20:00');
    await page.fill('#quiet-to', '21:00');
    await page.click('button:has-text("Add this time")');
    await toastSays(page, 'Six times is the most. Remove one first.');
    assert.equal(sentOps(rig, 'quiet').length, sentBefore);
    assert.equal(saved('quiet').windows.length, 6);
    await page.click('[data-window="5"] button:text-is("Remove")');
    await page.waitForFunction(() => document.querySelectorAll('[data-window]').length === 5);

    // Typed sites: only the host name, in lower case and without www; a single word is refused.
    await page.fill('#quiet-sites', '  HTTPS://www.Example-Games.ORG/play?level=2#top ');
    await page.click('[data-sites="sites"] button:text-is("Add")');
    await page.waitForFunction(() => document.querySelector('[data-sites="sites"] ul.chips')?.textContent.includes('example-games.org'));
    await page.fill('#quiet-sites', 'homework');
    const sentSites = sentOps(rig, 'quiet').length;
    await page.click('[data-sites="sites"] button:text-is("Add")');
    await toastSays(page, 'Type a site name like example.com.');
    assert.equal(sentOps(rig, 'quiet').length, sentSites);
    await page.fill('#quiet-sitesKeep', 'school.example.net');
    await page.click('[data-sites="sitesKeep"] button:text-is("Add")');
    await page.waitForFunction(() => document.querySelector('[data-sites="sitesKeep"] ul.chips'));
    const sites = saved('quiet');
    assert.deepEqual([sites.sites, sites.sitesKeep], [['tiktok', 'example-games.org'], ['school.example.net']]);

    // The name and the reason; a single program that stays on.
    await page.fill('#quiet-title', ' Our evenings ');
    await page.click('button:text-is("Save")');
    await page.waitForFunction(() => document.querySelector('h2.plan-title').textContent === 'Our evenings');
    await page.click('details:has(summary:has-text("Single programs")) summary');
    await page.click('[data-plan-program="win:steam.exe"] button[aria-label="steam.exe stays on"]');
    await page.waitForFunction(() => document.querySelector('[data-plan-program="win:steam.exe"] button[aria-label="steam.exe stays on"]')
      .getAttribute('aria-checked') === 'true');
    assert.deepEqual(saved('quiet').keep, ['win:steam.exe']);
    assert.equal(saved('quiet').name, 'Our evenings');
    // Every request carried the whole plan: the last one still holds the first window.
    const last = JSON.parse(sentOps(rig, 'quiet').at(-1).text);
    assert.deepEqual(last.windows[0], { from: 1320, to: 390, days: [1, 2, 3, 4, 5, 6, 7] });
    // The administrator note shows while a plan is on.
    assert.equal(await text(page, '.admin-note h2'), 'Good to know: this Windows account is an administrator');

    // Study time starts from its own defaults.
    await page.click('#tabs button:has-text("Study time")');
    await page.click('button:has-text("Set up step by step")');
    await page.click('[data-who="me"]');
    await pressNext(page, 2);
    await pressNext(page, 3);
    assert.deepEqual([await page.inputValue('#setup-from'), await page.inputValue('#setup-to')], ['17:00', '20:00']);
    assert.deepEqual(await texts(page, '[data-day^="setup-"][aria-pressed="true"]'), ['Mon', 'Tue', 'Wed', 'Thu', 'Fri']);
    await pressNext(page, 4);
    await pressNext(page, 5);
    await page.click('#setup-start');
    await toastSays(page, 'My study time is set up.');
    const study = saved('study');
    assert.deepEqual([study.name, study.groups, study.windows], ['My study time', ['games'], [{ from: 1020, to: 1200, days: [1, 2, 3, 4, 5] }]]);
    assert.ok(study.sites.includes('tiktok') && !study.sites.includes('youtube'), 'the services that rest by default');

    // With the settings closed, turning the plan off asks for the PIN and then sends it again.
    serviceCall({ op: 'pinSet', text: '97531' });
    serviceCall({ op: 'pinLock' });
    await page.click('#tabs button:has-text("Quiet hours")');
    await page.click('button[aria-label="Our evenings on"]');
    await page.waitForSelector('#pin[open]');
    await page.fill('#pin-field', '97531');
    await page.click('#pin-yes');
    await page.waitForFunction(() => document.querySelector('[data-status="quiet"]').textContent === 'Off');
    assert.equal(saved('quiet').on, false);
    assert.equal(sentOps(rig, 'quiet').filter((r) => JSON.parse(r.text).on === false).length, 2);
  });
});

test('the family filter is switched and the settings PIN is set, closed and asked for', async () => {
  const pc = freshPc();
  const service = await startService();
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    await page.click('#sections button:has-text("Family and quiet")');
    await page.click('#tabs button:has-text("Family filter")');
    await page.click('[data-family="adult"] button[role="switch"]');
    await page.waitForFunction(() => document.querySelector('[data-family="adult"] button[role="switch"]').getAttribute('aria-checked') === 'true');
    assert.deepEqual(JSON.parse(sentOps(rig, 'family')[0].text), { adult: true, gambling: false, safeSearch: false });
    assert.deepEqual(saved('family'), { adult: true });
    assert.match(await text(page, '[data-family="adult"] p'), /^\d+ well-known adult sites rest\./);
    await clean(page, 'Family filter');

    await page.click('#tabs button:has-text("Settings PIN")');
    for (const [pin, again, words] of [
      ['12a4', '12a4', 'Use 4 to 12 digits.'],
      ['123', '123', 'Use 4 to 12 digits.'],
      ['2468', '2469', 'The two PINs are not the same.'],
    ]) {
      await page.evaluate(() => Corvane.toast(''));
      await page.fill('#pin-new', pin);
      await page.fill('#pin-again', again);
      await page.click('#pin-save');
      await toastSays(page, words);
    }
    assert.equal(sentOps(rig, 'pinSet').length, 0);
    await page.fill('#pin-new', '2468');
    await page.fill('#pin-again', '2468');
    await page.click('#pin-save');
    await page.waitForSelector('#recovery-code');
    assert.match(await text(page, '#recovery-code'), /^Recovery code: \S+$/);
    assert.equal(serviceCall({ op: 'state' }).state.lock.set, true);
    await clean(page, 'Settings PIN with the recovery code');
    await page.click('button:has-text("I wrote it down")');
    assert.equal(await page.$('#recovery-code'), null);

    // The settings are open for 15 minutes after setting the PIN; close them now.
    assert.match(await text(page, '.lock-banner span'), /^The settings are open for 1[45] more minutes\.$/);
    await page.click('button:has-text("Close the settings now")');
    await page.waitForFunction(() => document.querySelector('.lock-banner').textContent.startsWith('A settings PIN keeps this as agreed.'));
    assert.equal(serviceCall({ op: 'state' }).state.lock.open, 0);

    // A gated change now asks for the PIN, then goes through.
    await page.click('#tabs button:has-text("Family filter")');
    await page.click('[data-family="gambling"] button[role="switch"]');
    await page.waitForSelector('#pin[open]');
    await page.fill('#pin-field', '2468');
    await page.click('#pin-yes');
    await page.waitForFunction(() => document.querySelector('[data-family="gambling"] button[role="switch"]').getAttribute('aria-checked') === 'true');
    assert.deepEqual(saved('family'), { adult: true, gambling: true });
    assert.equal(sentOps(rig, 'family').length, 3);
  });
});
