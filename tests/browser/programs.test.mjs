// The Programs pages in Chromium against the service on a fresh stand-in PC: moving, allowing
// and blocking programs, moving several at once, a waiting program answered, Quick start and
// Sort into groups applied and undone, and held updates.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startService } from './rig.mjs';
import { clean, freshPc, onPage, pcTool, sentOps, serviceCall, text, texts } from './stand.mjs';

const programOf = (state, id) => state.programs.find((p) => p.id === id);
const row = (id) => `li[data-program="${id}"]`;

// Three programs running when the service first starts join the book by themselves.
function seedPrograms(pc) {
  pc.run('Program Files\\Mozilla Firefox\\firefox.exe');
  pc.run('Program Files\\Steam\\steam.exe');
  pc.run('Program Files\\Spotify\\spotify.exe');
}

test('programs are moved, allowed and blocked, several at once, and a waiting one is answered', async () => {
  const pc = freshPc();
  seedPrograms(pc);
  const service = await startService();
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    await page.click('#sections button:has-text("Programs")');
    await page.click('#tabs button:has-text("New programs")');
    assert.equal(await text(page, '#learn-title'), 'First day');
    await page.click('button:has-text("End the first day now")');
    await page.waitForFunction(() => document.getElementById('learn-title').textContent === 'Learning hour');
    assert.equal(serviceCall({ op: 'state' }).state.learnUntil, undefined);
    await clean(page, 'New programs');

    await page.click('#tabs button:has-text("Programs")');
    await page.waitForSelector(row('win:steam.exe'));
    assert.equal(await text(page, '.bar-card h2'), '4 programs on this PC');
    await clean(page, 'Programs');

    // A program moved through the choice of group in its row's menu.
    await page.click(`${row('win:firefox.exe')} summary`);
    await page.selectOption(`${row('win:firefox.exe')} select`, 'work');
    await page.waitForSelector(`[data-group="work"] ${row('win:firefox.exe')}`);
    assert.equal(programOf(serviceCall({ op: 'state' }).state, 'win:firefox.exe').group, 'work');

    // Blocked and allowed again by the row's main choice, which offers the other side each
    // time; then back to its group's rule from the menu, which shows the rule in force pressed.
    for (const [button, rule, allowed, menu] of [['Block', 'no', false, false], ['Allow', 'yes', true, false], ['Same as group', '', undefined, true]]) {
      if (menu) await page.click(`${row('win:steam.exe')} summary`);
      await page.click(`${row('win:steam.exe')} .choices ${menu ? '.menu-box ' : '> '}button:text-is("${button}")`);
      await page.waitForFunction(([id, b]) => document.querySelector(`li[data-program="${id}"] .menu-box button[aria-pressed="true"]`)?.textContent === b,
        ['win:steam.exe', button]);
      if (!menu) {
        const main = await text(page, `${row('win:steam.exe')} .choices > button`);
        assert.equal(main, allowed ? 'Block' : 'Allow', `after ${button}`);
      }
      const steam = programOf(serviceCall({ op: 'state' }).state, 'win:steam.exe');
      assert.equal(steam.rule, rule, button);
      if (allowed !== undefined) assert.equal(steam.allowed, allowed, button);
    }
    assert.equal(await text(page, `${row('win:steam.exe')} .tag`), programOf(serviceCall({ op: 'state' }).state, 'win:steam.exe').allowed ? 'Allowed' : 'Blocked');

    // The search keeps only matching programs, and groups without a match are left out.
    await page.fill('#program-search', 'SPOT');
    assert.deepEqual(await texts(page, 'li.program strong'), ['spotify.exe']);
    assert.deepEqual(await texts(page, 'section.group h2'), [await page.evaluate(() => Corvane.groupName(
      Corvane.state().programs.find((p) => p.id === 'win:spotify.exe').group))]);
    await page.fill('#program-search', '');

    // Move several at once: one request with every ticked id and the chosen group.
    await page.check(`${row('win:steam.exe')} input.tick`);
    await page.check(`${row('win:spotify.exe')} input.tick`);
    await page.selectOption('#move-to', 'video');
    await page.click('#move-ticked');
    await page.waitForFunction(() => document.querySelectorAll('[data-group="video"] li.program').length === 2
      && !document.querySelector('input.tick:checked'));
    // The toast fades after a few seconds: read it before the slower checks through the service.
    assert.equal(await text(page, '#toast'), '2 programs moved.');
    const moves = sentOps(rig, 'moveMany');
    assert.equal(moves.length, 1);
    assert.deepEqual([...moves[0].list].sort(), ['win:spotify.exe', 'win:steam.exe']);
    assert.equal(moves[0].group, 'video');
    const after = serviceCall({ op: 'state' }).state;
    assert.deepEqual(['win:steam.exe', 'win:spotify.exe'].map((id) => programOf(after, id).group), ['video', 'video']);

    // A ticked program the service then drops no longer counts as ticked.
    await page.check(`${row('win:spotify.exe')} input.tick`);
    serviceCall({ op: 'forget', id: 'win:spotify.exe' });
    await page.waitForFunction(() => !document.querySelector('li[data-program="win:spotify.exe"]'));
    assert.match(await text(page, '#move-title + p'), /0 programs ticked\.$/);
    assert.equal(await page.isDisabled('#move-ticked'), true);

    // A new program waits; the badge counts it, and the answer lets it in.
    pcTool('classify', '\\device\\harddiskvolume3\\users\\crew\\downloads\\tool.exe', '93.184.216.34', 'tcp', '443');
    await page.waitForFunction(() => document.querySelector('#tabs .badge')?.textContent === '1');
    await page.click('#tabs button:has-text("New programs")');
    assert.equal(await text(page, 'li[data-waiting] strong'), 'tool.exe');
    assert.match(await text(page, 'li[data-waiting] .folder'), /^C:\\users\\crew\\downloads\\tool\.exe$/i);
    await clean(page, 'a waiting program');
    await page.click('li[data-waiting] button:text-is("Allow")');
    await page.waitForFunction(() => document.querySelector('#toast').textContent === 'tool.exe is allowed.');
    assert.equal(await text(page, '#waiting-title + p'), 'No program is waiting.');
    const allowed = serviceCall({ op: 'state' }).state;
    assert.equal(allowed.new.length, 0);
    assert.equal(programOf(allowed, 'win:tool.exe').allowed, true);

  });
});

// Dates in seen.json are RFC 3339 times in UTC.
const daysAgo = (days) => new Date(Date.now() - days * 86400e3).toISOString().replace(/\.\d+Z$/, 'Z');

test('quick start is ticked, applied and undone, and a sort is applied with one request', async () => {
  const pc = freshPc();
  seedPrograms(pc);
  // Two days of watching: steam was in front yesterday, the others never.
  pcTool('data-put', 'seen.json', { input: JSON.stringify({ since: daysAgo(2.2), last: { 'win:steam.exe': daysAgo(1) } }) });
  const service = await startService();
  // The first day would let every program in: ended, so Quick start may block them.
  serviceCall({ op: 'learn', on: false });
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    await page.click('#sections button:has-text("Programs")');
    await page.click('#tabs button:has-text("Quick start")');
    await page.waitForSelector('[data-kind="sometimes"]');
    assert.match(await text(page, '.note'), /^Corvane has been learning which programs you open since \d{1,2} [A-Z][a-z]{2} \d{4}\. Windows keeps no such record, so for the first 3 days nothing is ticked for you\.$/);
    // Nothing is of kind suggested in the first days, so nothing is ticked.
    assert.equal(await page.locator('input.tick:checked').count(), 0);
    assert.equal(await page.isDisabled('#quick-apply'), true);
    assert.equal(await text(page, '[data-kind="often"] [data-fold]'), 'Show');
    assert.equal(await page.locator('[data-kind="often"] li').count(), 0);
    await page.click('[data-kind="often"] [data-fold]');
    assert.deepEqual(await texts(page, '[data-kind="often"] li strong'), ['steam.exe']);
    // Two days of watching tell nothing of the last 14: a program not seen in front is not
    // said to be unused; one seen yesterday is.
    assert.equal(await text(page, 'li[data-quick="win:firefox.exe"] p'), 'Not known yet when it was last used. 0 B in 14 days');
    assert.match(await text(page, 'li[data-quick="win:steam.exe"] p'), /^Last used 1 day ago\. /);
    await clean(page, 'Quick start');

    await page.check('li[data-quick="win:firefox.exe"] input.tick');
    assert.equal(await text(page, '#quick-apply'), 'Block 1 program');
    await page.click('#quick-apply');
    await page.waitForFunction(() => document.querySelector('#toast').textContent === 'Quick start: 1 program blocked. Undo puts it back.');
    assert.equal(programOf(serviceCall({ op: 'state' }).state, 'win:firefox.exe').allowed, false);
    await page.click('button:text-is("Undo")');
    await page.waitForFunction(() => document.querySelector('#toast').textContent === 'Last change undone.');
    assert.equal(programOf(serviceCall({ op: 'state' }).state, 'win:firefox.exe').allowed, true);
    assert.equal(await page.$('button:text-is("Undo")'), null);

    // Sort into groups: every move ticked; one untick, one request with the rest.
    serviceCall({ op: 'move', id: 'win:steam.exe', group: 'work' });
    serviceCall({ op: 'move', id: 'win:firefox.exe', group: 'other' });
    await page.click('#tabs button:has-text("Sort into groups")');
    await page.waitForSelector('li[data-sort="win:steam.exe"]');
    assert.equal(await text(page, 'li[data-sort="win:steam.exe"] .quiet'), 'Work and mail to Games');
    assert.equal(await page.locator('li[data-sort] input.tick:not(:checked)').count(), 0);
    await page.uncheck('li[data-sort="win:firefox.exe"] input.tick');
    await page.click('#sort-apply');
    await page.waitForFunction(() => document.querySelector('#toast').textContent === 'Sorted: 1 program moved to its group. Undo puts it back.');
    assert.deepEqual(sentOps(rig, 'sortApply').map((r) => r.list), [['win:steam.exe']]);
    const sorted = serviceCall({ op: 'state' }).state;
    assert.deepEqual(['win:steam.exe', 'win:firefox.exe'].map((id) => programOf(sorted, id).group), ['games', 'other']);
    await page.click('button:text-is("Undo")');
    await page.waitForFunction(() => document.querySelector('#toast').textContent === 'Last sorting undone.');
    assert.equal(programOf(serviceCall({ op: 'state' }).state, 'win:steam.exe').group, 'work');
    assert.equal(await page.locator('li[data-sort] input.tick:not(:checked)').count(), 0);
  });
});

test('after a few days of watching, Quick start ticks exactly the rarely used programs that still use data', async () => {
  const pc = freshPc();
  seedPrograms(pc);
  pcTool('data-put', 'seen.json', { input: JSON.stringify({ since: daysAgo(5.2), last: { 'win:steam.exe': daysAgo(1) } }) });
  // Today's counts, by the local day as the service keys them.
  const now = new Date();
  const today = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
  const use = { 'win:firefox.exe': [2 * 1048576, 4096], 'win:spotify.exe': [100 * 1024, 0], 'win:steam.exe': [8 * 1048576, 0] };
  pcTool('data-put', 'usage.json', { input: JSON.stringify({ days: { [today]: use }, names: {} }) });
  const service = await startService();
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    await page.click('#sections button:has-text("Programs")');
    await page.click('#tabs button:has-text("Quick start")');
    await page.waitForSelector('[data-kind="suggested"] li');
    assert.match(await text(page, '.note'), /^Learning since \d{1,2} [A-Z][a-z]{2} \d{4}: "rarely used" means not in front since then\.$/);
    const rows = serviceCall({ op: 'quickStart' }).quick.rows;
    const ofKind = (kind) => rows.filter((r) => r.kind === kind).map((r) => r.id);
    assert.deepEqual([ofKind('suggested'), ofKind('quiet'), ofKind('often')], [['win:firefox.exe'], ['win:spotify.exe'], ['win:steam.exe']]);
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('input.tick:checked'), (n) => n.dataset.tick)), ofKind('suggested'));
    assert.match(await text(page, 'li[data-quick="win:firefox.exe"] p'), /^Not used in the last 14 days\. 2\.0 MB in 14 days without being used$/);
    assert.equal(await text(page, '#quick-apply'), 'Block 1 program');
    await clean(page, 'Quick start with a program ticked');
  });
});

test('a rule laid while the filtering service is stopped shows on the Health check until the next change is laid', async () => {
  const pc = freshPc();
  seedPrograms(pc);
  const service = await startService();
  const steam = '\\device\\harddiskvolume3\\program files\\steam\\steam.exe';
  const steamOnline = () => pcTool('classify', steam, '93.184.216.34', 'tcp', '443');
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    await page.click('#sections button:has-text("Programs")');
    await page.click(`${row('win:steam.exe')} button:text-is("Block")`);
    await page.waitForFunction(() => document.querySelector('li[data-program="win:steam.exe"] .tag')?.textContent === 'Blocked');
    assert.match(steamOnline(), /^block /);

    pcTool('filters-engine', 'stop');
    await page.click(`${row('win:steam.exe')} button:text-is("Allow")`);
    await page.waitForFunction(() => document.querySelector('li[data-program="win:steam.exe"] .tag')?.textContent === 'Allowed');
    const problem = "The firewall rules could not be set because Windows' filtering service is not running. Restart the PC so that Windows starts it again.";
    const down = serviceCall({ op: 'state' }).state;
    assert.equal(down.wallError, problem);
    const output = readFileSync(join(pc.root, 'services', 'Corvane', 'output.txt'), 'utf8');
    assert.match(output, /^corvane-svc: (firewall rules|stopped connections): filtering: the filtering service is not running$/m, 'the detail is in the service\'s output for whoever looks into it');
    assert.equal(programOf(down, 'win:steam.exe').rule, 'yes', 'the change is kept');
    await page.click('#sections button:has-text("Health check")');
    await page.waitForSelector('#home-sub[role="alert"]');
    assert.equal(await text(page, '#home-heading'), 'Protection has a problem');
    // The service's finished sentence is shown as it is; the Firewall card no longer says a
    // plain "On." beside it.
    assert.equal(await text(page, '#home-sub'), problem);
    assert.equal(await text(page, '#home-firewall-state'), 'On, but its rules are not in force. The problem is named above.');
    const sentences = await page.evaluate(() => Array.from(document.querySelectorAll('#home-sub, #home-needs li > span'), (node) => {
      const copy = node.cloneNode(true);
      copy.querySelectorAll('.fault-detail').forEach((d) => d.remove());
      return copy.textContent.trim();
    }));
    for (const said of sentences) assert.match(said, /^[A-Z0-9][^]*[.!?]$/, said);
    assert.ok(Number(await page.getAttribute('.home-score', 'data-score')) <= 50);
    await clean(page, 'Health check with a firewall problem');
    await page.screenshot({ path: join(process.env.CORVANE_SHOTS || tmpdir(), 'health-check-engine-stopped.png'), fullPage: true });

    // The service running again takes nothing back by itself; the next change is laid whole.
    pcTool('filters-engine', 'start');
    await page.click('#sections button:has-text("Programs")');
    await page.click(`${row('win:steam.exe')} button:text-is("Block")`);
    await page.waitForFunction(() => document.querySelector('li[data-program="win:steam.exe"] .tag')?.textContent === 'Blocked');
    assert.equal(serviceCall({ op: 'state' }).state.wallError, '');
    assert.match(steamOnline(), /^block /);
    await page.click('#sections button:has-text("Health check")');
    await page.waitForFunction(() => document.getElementById('home-heading')?.textContent !== 'Protection has a problem');
    assert.equal(await page.$('#home-sub[role="alert"]'), null);
  });
});

test('held updates are switched, let through for a while and shown with the updaters found', async () => {
  const pc = freshPc();
  pc.file('Program Files\\Google\\Update\\GoogleUpdate.exe');
  pc.file('Program Files (x86)\\Microsoft\\EdgeUpdate\\MicrosoftEdgeUpdate.exe');
  pc.file('Program Files\\Common Files\\microsoft shared\\ClickToRun\\OfficeClickToRun.exe');
  const service = await startService();
  const holds = () => serviceCall({ op: 'state' }).state.holds;
  const held = () => holds().kinds.filter((k) => k.held).map((k) => k.id);
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    await page.click('#sections button:has-text("Programs")');
    await page.click('#tabs button:has-text("Updates")');
    await page.waitForSelector('li[data-hold="browsers"]');
    assert.equal(await text(page, '.bar-card h2'), '5 kinds of updates');
    // The lines follow the updaters on the PC: two browser updaters, one of Office, none of the rest.
    const found = (id) => text(page, `li[data-hold="${id}"] p.quiet`);
    const view = holds();
    for (const kind of view.kinds) {
      // What the kind holds is a sentence of its own, with one full stop.
      assert.equal(await found(kind.id), `${kind.what.replace(/\.$/, '')}. ${kind.found > 0 ? `${kind.found} found on this PC.` : 'None found on this PC yet.'}`, kind.id);
    }
    assert.deepEqual(['browsers', 'office', 'other'].map((id) => view.kinds.find((k) => k.id === id).found), [2, 1, 0]);
    assert.equal(await page.isDisabled('button:text-is("Allow all")'), true);
    await clean(page, 'Updates');

    await page.click('li[data-hold="browsers"] button[role="switch"]');
    await page.waitForFunction(() => document.querySelector('li[data-hold="browsers"] .tag').textContent === 'Held');
    assert.deepEqual(held(), ['browsers']);
    assert.equal(await text(page, '#hold-title .quiet'), '1 of 5 held');

    // The window lets what is held through, and closes again on the page.
    await page.click('button:text-is("Let updates through for 6 hours")');
    await page.waitForSelector('button:text-is("Close the window now")');
    assert.ok(holds().openUntil, 'the window is open');
    assert.match(await text(page, '.note.good span'), /^Updates are let through until .+\. Then what you hold is held again by itself\.$/);
    await page.click('button:text-is("Close the window now")');
    await page.waitForSelector('#good-link');
    assert.equal(holds().openUntil, undefined);

    await page.click('button:text-is("Hold all")');
    await page.waitForFunction(() => document.querySelector('#hold-title .quiet').textContent === '5 of 5 held');
    assert.deepEqual(held(), ['windows', 'store', 'browsers', 'office', 'other']);
    assert.equal(await page.isDisabled('button:text-is("Hold all")'), true);
    await page.click('button:text-is("Allow all")');
    await page.waitForFunction(() => document.querySelector('#hold-title .quiet').textContent === '0 of 5 held');
    assert.deepEqual(held(), []);
  });
});
