// The Programs pages for the keyboard and the screen reader, in Chromium against the service on
// a fresh stand-in PC: Windows' own System process cannot be blocked, moved or taken off the
// list, neither through the service nor from the page; after a choice on a row the focus is on
// that row's control (or the next row's when the row left the list); every control names its
// program or group.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startService } from './rig.mjs';
import { buttonNames } from './measure.mjs';
import { clean, freshPc, onPage, pcTool, serviceCall, text } from './stand.mjs';

const state = () => serviceCall({ op: 'state' }).state;
const programOf = (s, id) => s.programs.find((p) => p.id === id);
const row = (id) => `li[data-row="${id}"]`;

// What has the focus, as the row it is in, its place there and the name it is read with.
const focused = (page) => page.evaluate(() => {
  const node = document.activeElement;
  const r = node.closest('[data-row]');
  return {
    row: r ? r.getAttribute('data-row') : null,
    slot: node.closest('[data-slot]')?.getAttribute('data-slot') || null,
    name: node.getAttribute('aria-label') || node.textContent,
    tag: node.tagName.toLowerCase(),
  };
});

const kept = {
  allowed: "System is part of Windows and carries this PC's own network traffic, so it cannot be blocked.",
  group: 'System is part of Windows and stays in the System group, so nothing was moved.',
  list: 'System is part of Windows and stays on the list, so nothing was removed.',
};

test("Windows' own System: the service refuses each change that would cut the PC off, and the page offers none", async () => {
  const pc = freshPc();
  pc.run('Program Files\\Mozilla Firefox\\firefox.exe');
  const service = await startService();
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    for (const [request, words] of [
      [{ op: 'program', id: 'win:system', allow: 'no' }, kept.allowed],
      [{ op: 'move', id: 'win:system', group: 'other' }, kept.group],
      [{ op: 'moveMany', list: ['win:firefox.exe', 'win:system'], group: 'other' }, kept.group],
      [{ op: 'forget', id: 'win:system' }, kept.list],
    ]) {
      const answer = serviceCall(request);
      assert.equal(answer.ok, false, request.op);
      assert.equal(answer.words, words, request.op);
    }
    const after = state();
    assert.equal(programOf(after, 'win:system').group, 'system');
    assert.equal(programOf(after, 'win:system').allowed, true);
    assert.notEqual(programOf(after, 'win:firefox.exe').group, 'other', 'a refused move of several moves none');

    await page.evaluate(() => Corvane.go('programs'));
    await page.waitForSelector(row('win:system'));
    // No tick box, no "Tick all" that would tick it, no Block, no group and no removal.
    assert.equal(await page.$(`${row('win:system')} input`), null);
    assert.equal(await page.$('[data-group="system"] [data-tick-group]'), null);
    await page.click(`${row('win:system')} summary`);
    assert.deepEqual(await page.$$eval(`${row('win:system')} button`, (n) => n.map((b) => b.textContent)), ['Allow', 'Same as group']);
    assert.equal(await page.$(`${row('win:system')} select`), null);
    await page.click(`${row('win:system')} summary`);

    // A request for it that reaches the service from the page anyway is answered with the sentence.
    await page.evaluate(() => Corvane.send({ op: 'moveMany', list: ['win:system'], group: 'other' }));
    assert.equal(await text(page, '#toast'), kept.group);
    assert.equal(programOf(state(), 'win:system').group, 'system');
  });
});

test('after a choice on a row the focus is on the same control of that row, or of the next row when it left the list', async () => {
  const pc = freshPc();
  for (const p of ['Mozilla Firefox\\firefox.exe', 'Steam\\steam.exe', 'Spotify\\spotify.exe']) pc.run(`Program Files\\${p}`);
  const service = await startService();
  assert.equal(serviceCall({ op: 'learn', on: false }).ok, true);
  assert.equal(serviceCall({ op: 'moveMany', list: ['win:steam.exe', 'win:spotify.exe'], group: 'video' }).ok, true);
  // Two programs waiting from where downloads land, and one from Program Files.
  for (const where of ['users\\crew\\downloads\\tool.exe', 'users\\crew\\appdata\\local\\temp\\setup-helper.exe', 'program files\\acme\\acme.exe']) {
    pcTool('classify', `\\device\\harddiskvolume3\\${where}`, '93.184.216.34', 'tcp', '443');
  }
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    await page.evaluate(() => Corvane.go('programs'));
    await page.waitForSelector(row('win:firefox.exe'));

    // The row's main choice: Enter blocks, and the focus stays on the row's main choice, which
    // now offers Allow.
    await page.focus(`${row('win:firefox.exe')} [data-slot="main"]`);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => Corvane.state().programs.find((p) => p.id === 'win:firefox.exe').rule === 'no');
    await page.waitForFunction(() => !Corvane.busy());
    assert.deepEqual(await focused(page), { row: 'win:firefox.exe', slot: 'main', name: 'Allow firefox.exe', tag: 'button' });

    // A rule from the menu: the menu closes and the focus is on the row's "More".
    await page.focus(`${row('win:firefox.exe')} summary`);
    await page.keyboard.press('Enter');
    await page.focus(`${row('win:firefox.exe')} button[data-rule="group"]`);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !Corvane.state().programs.find((p) => p.id === 'win:firefox.exe').rule);
    await page.waitForFunction(() => !Corvane.busy());
    assert.deepEqual(await focused(page), { row: 'win:firefox.exe', slot: 'more', name: 'More for firefox.exe', tag: 'summary' });

    // Another group: the row moves to that group's card, and the focus with it.
    await page.keyboard.press('Enter');
    await page.selectOption(`${row('win:firefox.exe')} select`, 'work');
    await page.waitForSelector(`[data-group="work"] ${row('win:firefox.exe')}`);
    await page.waitForFunction(() => !Corvane.busy());
    assert.deepEqual(await focused(page), { row: 'win:firefox.exe', slot: 'more', name: 'More for firefox.exe', tag: 'summary' });

    // Removed after the question: the row leaves and the focus is on the next row's "More".
    const order = await page.$$eval('#page [data-row]', (n) => n.map((r) => r.getAttribute('data-row')));
    const next = order[order.indexOf('win:steam.exe') + 1];
    await page.focus(`${row('win:steam.exe')} summary`);
    await page.keyboard.press('Enter');
    await page.focus(`${row('win:steam.exe')} [data-forget]`);
    await page.keyboard.press('Enter');
    await page.waitForSelector('#sure[open]');
    await page.focus('#sure-yes');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.querySelector('li[data-row="win:steam.exe"]'));
    await page.waitForFunction(() => !Corvane.busy());
    assert.deepEqual((({ row: r, slot }) => ({ row: r, slot }))(await focused(page)), { row: next, slot: 'more' });

    // New programs: from Downloads or Temp the safe answer is the main one; answered, the row
    // leaves and the focus is on the same answer of the next row.
    await page.evaluate(() => Corvane.go('new'));
    await page.waitForFunction(() => document.querySelectorAll('li[data-waiting]').length === 3);
    const mains = await page.$$eval('li[data-waiting]', (n) => n.map((r) => [r.querySelector('strong').textContent, r.querySelector('button.main').textContent]));
    assert.deepEqual(mains, [['tool.exe', 'Keep blocked'], ['setup-helper.exe', 'Keep blocked'], ['acme.exe', 'Allow']]);
    await clean(page, 'New programs');
    await page.focus('li[data-waiting] [data-slot="keep"]');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('li[data-waiting]').length === 2);
    await page.waitForFunction(() => !Corvane.busy());
    assert.deepEqual(await focused(page), { row: await page.getAttribute('li[data-waiting]', 'data-row'), slot: 'keep', name: 'Keep blocked: setup-helper.exe', tag: 'button' });
  });
});

test('every control of Programs names its program or group, so no two read the same', async () => {
  const pc = freshPc();
  for (const p of ['Mozilla Firefox\\firefox.exe', 'Steam\\steam.exe', 'Spotify\\spotify.exe', 'Zoom\\bin\\Zoom.exe']) pc.run(`Program Files\\${p}`);
  const service = await startService();
  assert.equal(serviceCall({ op: 'learn', on: false }).ok, true);
  assert.equal(serviceCall({ op: 'program', id: 'win:steam.exe', allow: 'no' }).ok, true);
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    await page.evaluate(() => Corvane.go('programs'));
    await page.waitForSelector(row('win:zoom.exe'));
    await page.evaluate(() => { for (const d of document.querySelectorAll('#page details.menu')) d.open = true; });
    const names = await buttonNames(page);
    assert.ok(names.all > 30, `${names.all} controls`);
    assert.deepEqual(names.repeated, []);
    // Read as a person hears them.
    const heard = await page.evaluate(() => ['li[data-row="win:steam.exe"] [data-slot="main"]', 'li[data-row="win:firefox.exe"] [data-slot="main"]',
      'li[data-row="win:firefox.exe"] [data-forget]', '[data-tick-group]'].map((s) => document.querySelector(s).getAttribute('aria-label')));
    assert.deepEqual(heard.slice(0, 3), ['Allow steam.exe', 'Block firefox.exe', 'Remove from the list: firefox.exe']);
    assert.match(heard[3], /^Tick all in [A-Z]/);
    await clean(page, 'Programs with every menu open');
  });
});
