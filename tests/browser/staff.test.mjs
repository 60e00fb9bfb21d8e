// A staff PC, whose rules the admin keeps, in Chromium against the service on a fresh stand-in
// PC: its Programs, New programs, Updates, plan and Settings PIN pages show what holds but offer
// nothing that changes it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startService } from './rig.mjs';
import { clean, freshPc, onPage, pcTool, serviceCall, text, texts } from './stand.mjs';

const row = (id) => `li[data-program="${id}"]`;

// A profile without the admin or member flag: the admin keeps this PC's rules.
const staffProfile = JSON.stringify({
  privateKey: 'yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=', addresses: ['10.8.0.2/32'], dns: ['10.8.0.1'], mtu: 1420,
  serverPublicKey: 'HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=', endpoint: '203.0.113.1:51820', endpoints: ['203.0.113.1:51820'],
  keepalive: 25, name: 'Deck PC 2',
});

test('a staff PC shows its plans, programs and updates but changes nothing', async () => {
  const pc = freshPc();
  pc.run('Program Files\\Mozilla Firefox\\firefox.exe');
  pc.run('Program Files\\Steam\\steam.exe');
  let service = await startService();
  serviceCall({ op: 'program', id: 'win:steam.exe', allow: 'no' });
  serviceCall({ op: 'updateHold', id: 'windows', on: true });
  serviceCall({ op: 'quiet', text: JSON.stringify({ on: true, name: 'Night watch', windows: [{ from: 1320, to: 360, days: [1, 2, 3, 4, 5, 6, 7] }], groups: ['games'], sites: ['tiktok'] }) });
  await service.stop();
  pcTool('data-put', 'profile.sealed', { input: staffProfile });
  service = await startService();
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    // Fields and enabled buttons on the page, but for the search box and buttons that only lead elsewhere.
    const changers = () => page.evaluate(() => Array.from(
      document.querySelectorAll('#page input:not([data-search]), #page select, #page button:not([disabled]):not([data-go])'),
      (n) => n.getAttribute('aria-label') || n.textContent));
    assert.equal(serviceCall({ op: 'state' }).state.canEdit, false);
    await page.click('#sections button:has-text("Programs")');
    await page.waitForSelector(row('win:steam.exe'));
    assert.equal(await text(page, '.note.staff'), "This PC follows the admin's rules. You can see them here; only the admin can change them.");
    assert.equal(await page.locator('#page button[role="switch"]:not([disabled])').count(), 0);
    assert.ok(await page.locator('#page button[role="switch"]').count() >= 12);
    assert.deepEqual(await changers(), ['Ask the admin to unblock steam.exe']);
    assert.equal(await text(page, `${row('win:steam.exe')} button:not([disabled])`), 'Ask the admin to unblock');
    await clean(page, 'Programs on a staff PC');

    await page.click('#tabs button:has-text("New programs")');
    assert.equal(await page.$('#learn-title'), null);

    // Updates: what is held shows; its switches and buttons do not work here.
    await page.click('#tabs button:has-text("Updates")');
    await page.waitForSelector('li[data-hold="windows"]');
    assert.equal(await text(page, 'li[data-hold="windows"] .tag'), 'Held');
    assert.equal(await page.locator('#page button[role="switch"]').count(), 5);
    assert.deepEqual(await changers(), []);
    await clean(page, 'Updates on a staff PC');

    await page.click('#sections button:has-text("Family and quiet")');
    await page.waitForSelector('[data-site-group="social"]');
    assert.equal(await text(page, 'h2.plan-title'), 'Night watch');
    assert.equal(await text(page, '[data-window="0"] span'), '22:00 to 06:00 Every day');
    assert.deepEqual(await texts(page, '[data-site-group="social"] li'), ['TikTok']);
    assert.deepEqual(await changers(), []);
    await clean(page, 'Quiet hours on a staff PC');

    await page.click('#tabs button:has-text("Settings PIN")');
    assert.equal(await text(page, '#page .card p'), 'On a staff PC the admin keeps the rules, so no PIN is needed here.');
  });
});
