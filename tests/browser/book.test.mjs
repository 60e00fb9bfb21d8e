// A book.json that cannot be read, in Chromium against the service on a fresh stand-in PC
// without a VPN profile (so its VPN switch is greyed out): the Health check shows the service's
// note whole with the one way to the starting rules, and its score leaves out the protection
// that only the saved rules give; a change meanwhile is answered with the whole sentence; the
// button asks first in sentences that name no file, starts again, says what it did, and the
// note of the start takes the place of the one about the file. After a run with the VPN on, the
// button keeps the VPN on and its standing kill switch as laid, and the VPN switch asks the same
// question first.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startService } from './rig.mjs';
import { clean, freshPc, onPage, pcTool, sentOps, serviceCall, text, texts } from './stand.mjs';

const state = () => serviceCall({ op: 'state' }).state;
const damaged = '{ "rules": damaged by a power cut';
const notSaved = 'Not saved: Corvane cannot read the saved rules yet, so it changes nothing until it can. '
  + 'To start again with the starting rules instead, choose Start again with the starting rules on the Health check.';
const started = 'The saved rules could not be read, so Corvane started again with the starting rules.';

test('a damaged book on a PC without a profile: the note, the button, and the start again', async () => {
  const pc = freshPc();
  pcTool('data-put', 'book.json', { input: damaged });
  const service = await startService();
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    const lost = state();
    assert.equal(lost.bookUnreadable, true);
    assert.equal(lost.enrolled, false);
    assert.match(lost.bookNote, /^The saved rules could not be read because book\.json is damaged\. .* choose Start again with the starting rules on the Health check\.$/);

    // The note as the service wrote it, with no advice after it, and the button beside it.
    await page.waitForSelector('#home-start-again');
    await clean(page, 'home, book cannot be read');
    const line = '#home-needs li:has(#home-start-again)';
    assert.equal(await text(page, `${line} > span`), lost.bookNote);
    assert.equal(await text(page, '#home-start-again'), 'Start again with the starting rules');
    assert.equal(await page.getAttribute('button[role="switch"][aria-label="VPN"]', 'disabled'), '');
    assert.doesNotMatch(await text(page, '#home-needs'), /Look through your groups/);
    // The rules in use are a stand-in, not the saved ones: the score says so.
    assert.equal(await page.getAttribute('.home-score', 'data-score'), '50');

    // A change meanwhile: the service's whole sentence, and nothing changed.
    await page.click('button[role="switch"][aria-label="At sea mode"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
    assert.equal(await text(page, '#toast'), notSaved);
    assert.equal(state().atSea, false);

    // The button asks first; Cancel sends nothing.
    await page.click('#home-start-again');
    await page.waitForSelector('#sure[open]');
    assert.equal(await text(page, '#sure-title'), 'Start again with the starting rules?');
    // What the choice does, in plain sentences that name no file.
    assert.equal(await text(page, '#sure-text'),
      'Your saved rules cannot be read. Starting again saves the starting rules in their place: the programs '
      + 'running now are listed in their usual groups, as on the day Corvane was installed. The groups, '
      + 'programs and settings you had set are not used again.');
    assert.doesNotMatch(await text(page, '#sure'), /book\.json|\.json/);
    assert.equal(await text(page, '#sure-yes'), 'Start again');
    await page.click('#sure-no');
    assert.deepEqual(sentOps(rig, 'vpn'), []);
    assert.equal(state().bookUnreadable, true);
    assert.equal(pcTool('data', 'book.json'), damaged);

    // Yes: the VPN off, which this PC can always choose, starts again from the starting rules.
    await page.click('#home-start-again');
    await page.waitForSelector('#sure[open]');
    await page.click('#sure-yes');
    await page.waitForFunction(() => !document.getElementById('home-start-again'));
    assert.deepEqual(sentOps(rig, 'vpn'), [{ op: 'vpn', on: false }]);
    // And what was done.
    assert.equal(await text(page, '#toast'),
      'Started again with the starting rules. Changes are saved again; look through your groups and programs once. The VPN is off.');
    const after = state();
    assert.equal(after.bookUnreadable, false);
    assert.equal(after.bookNote, started);
    assert.deepEqual(await texts(page, '#home-needs li'),
      [started + ' Look through your groups and programs once.Check the rules']);
    const saved = JSON.parse(pcTool('data', 'book.json'));
    assert.equal(saved.vpnOn, false);
    assert.equal(pcTool('data', 'book.json.damaged'), damaged);
    await page.waitForSelector('.home-score[data-score="100"]');
    await clean(page, 'home, started again');

    // Changes are saved again.
    await page.click('button[role="switch"][aria-label="At sea mode"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('At sea mode is on.'));
    assert.equal(JSON.parse(pcTool('data', 'book.json')).atSea, true);
  });
});

test('a book damaged after a run with the VPN on: starting again keeps the VPN and its kill switch', async () => {
  const pc = freshPc();
  const profile = {
    privateKey: 'yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=', addresses: ['10.8.0.2/32'], dns: ['10.8.0.1'], mtu: 1420,
    serverPublicKey: 'HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=', endpoint: '203.0.113.1:51820', keepalive: 25, member: true,
  };
  pcTool('data-put', 'profile.sealed', { input: JSON.stringify(profile) });
  const first = await startService();
  assert.equal(serviceCall({ op: 'vpn', on: true }).ok, true);
  await first.stop();
  // The standing rules by name, layer and conditions; the engine may number them anew.
  const standing = () => pcTool('filters').split('\n').filter((l) => l.endsWith(' persistent'))
    .map((l) => l.replace(/ #\d+ persistent$/, '')).sort();
  const laid = standing();
  assert.ok(laid.some((l) => l.includes(' h:server" ')), laid.join('\n'));
  pcTool('data-put', 'book.json', { input: damaged });
  const service = await startService();
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    const lost = state();
    assert.equal(lost.bookUnreadable, true);
    assert.equal(lost.vpnOn, true);
    await page.waitForSelector('#home-start-again');
    assert.equal(await text(page, '#home-needs li:has(#home-start-again) > span'), lost.bookNote);

    // The VPN switch is the other way to the starting rules, and says that it opens the PC.
    await page.click('button[role="switch"][aria-label="VPN"]');
    await page.waitForSelector('#sure[open]');
    assert.match(await text(page, '#sure-text'), / The VPN switches off, and its kill switch with it\.$/);
    await page.click('#sure-no');
    assert.deepEqual(sentOps(rig, 'vpn'), []);

    // The button keeps the VPN on.
    await page.click('#home-start-again');
    await page.waitForSelector('#sure[open]');
    assert.match(await text(page, '#sure-text'), / The VPN stays on\.$/);
    await page.click('#sure-yes');
    await page.waitForFunction(() => !document.getElementById('home-start-again'));
    assert.deepEqual(sentOps(rig, 'vpn'), [{ op: 'vpn', on: true }]);
    const after = state();
    assert.equal(after.bookUnreadable, false);
    assert.equal(after.bookNote, started);
    assert.equal(after.vpnOn, true);
    assert.equal(JSON.parse(pcTool('data', 'book.json')).vpnOn, true);
    assert.deepEqual(standing(), laid, 'the standing kill switch changed');
  });
});
