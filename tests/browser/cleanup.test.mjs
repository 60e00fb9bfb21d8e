// The Clean up pages in Chromium, through the window's own cleaner front on a fresh stand-in PC
// with the service running: a scan and a clean of the user's files, its history, the scheduled
// safe clean set, deleted behind the page's back and taken off, the settings card's checks, and
// duplicate copies moved to the recycle bin; a clean held in Windows' part, seen through, with
// the rest of the window live meanwhile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, startService } from './rig.mjs';
import { freshPc, onPage, pcTool, sentOps, serviceCall, text } from './stand.mjs';

const put = (root, path, body) => {
  const file = join(root, 'drive/c/Users/Sample', path);
  mkdirSync(join(file, '..'), { recursive: true });
  writeFileSync(file, body);
  return file;
};

const ask = (page, request) => page.evaluate((text) => qxAsk(text), JSON.stringify(request)).then(JSON.parse);
const toast = (page, words) => page.waitForFunction((w) => document.body.textContent.includes(w), words);

test('a scan, a clean, its history and duplicate copies, through the real cleaner', async () => {
  const { root } = freshPc();
  const shader = put(root, 'AppData/Local/D3DSCache/shader.bin', 'x'.repeat(2048));
  const copy = 'y'.repeat(8192);
  const first = put(root, 'Documents/trip.txt', copy);
  const second = put(root, 'Downloads/trip (1).txt', copy);
  const service = await startService();
  const rig = await openPage({ storage: { welcomed: '1' } });
  const { page } = rig;
  try {
    await page.waitForFunction(() => Corvane.state() !== null);
    await page.evaluate(() => Corvane.go('clean'));
    await page.waitForSelector('#clean-scan');

    // The settings card checks a price before anything is saved.
    await page.fill('#clean-price', '1000000');
    await page.click('#clean-price-save');
    await toast(page, 'Type a price such as 8.50, or leave it empty.');
    await page.fill('#clean-price', '8,50');
    await page.click('#clean-price-save');
    await toast(page, 'Saved.');
    await page.fill('#clean-site', 'not a site');
    await page.click('#clean-site-add');
    await toast(page, 'Type a site name such as example.com.');
    await page.fill('#clean-site', 'https://www.Mail.example.org/inbox');
    await page.click('#clean-site-add');
    await page.waitForSelector('[data-site="mail.example.org"]');
    await page.click('#clean-protect');
    await toast(page, "Type or paste the folder's full name.");
    const settings = (await ask(page, { op: 'cleanSettings' })).settings;
    assert.equal(settings.price, 8.5);
    assert.deepEqual(settings.keep, ['mail.example.org']);

    // A scan lists the graphics cache ticked; the review and the clean free it.
    await page.click('#clean-scan');
    await page.waitForSelector('[data-kind="gpu"]');
    assert.equal(await page.isChecked('#clean-tick-gpu'), true);
    assert.equal(await page.isChecked('#clean-tick-bin'), false);
    assert.match(await text(page, '[data-kind="gpu"]'), /Free to clean/);
    await page.click('#clean-see-gpu');
    await page.waitForSelector('[data-files="gpu"]');
    assert.match(await text(page, '[data-files="gpu"]'), /shader\.bin/);
    await page.click('#clean-go');
    await page.waitForSelector('#clean-review');
    assert.match(await text(page, '#clean-review h2'), /^Delete these for good\?$/);
    await page.click('#clean-run');
    await page.waitForSelector('#clean-done');
    await page.waitForFunction(() => /^Done\. .* freed/.test(document.querySelector('#clean-done h2').textContent));
    // The size freed is said once, in the heading, once it has counted up.
    await page.waitForFunction(() => { const n = document.querySelector('#clean-done [data-count]'); return n.textContent === Corvane.size(Number(n.dataset.count)); });
    const freed = await text(page, '#clean-done [data-count]');
    assert.equal((await text(page, '#clean-done')).split(freed).length - 1, 1, await text(page, '#clean-done'));
    assert.ok(!existsSync(shader));

    // History lists the clean with what it freed.
    await page.evaluate(() => Corvane.go('history'));
    await page.waitForSelector('#history-cleans [data-when]');
    assert.match(await text(page, '#history-count'), /^Cleans1/);
    const history = await ask(page, { op: 'cleanHistory' });
    assert.equal(history.history.length, 1);
    assert.match(await text(page, '#history-freed'), /^Freed so far2 KB$/);

    // The scheduled safe clean: set daily, then off, in Task Scheduler and in the settings.
    const tasks = () => pcTool('tasks').split('\n').filter(Boolean).map((l) => l.split('\t'));
    await page.click('#schedule-daily');
    await toast(page, 'A safe clean runs every day at 12:30 while you are signed in.');
    await page.waitForSelector('#schedule-daily[aria-pressed="true"]');
    const [task, ...others] = tasks();
    assert.deepEqual(others, []);
    assert.match(task[0], /^Corvane safe clean \(.+\)$/);
    assert.deepEqual(task.slice(1), ['xml', 'DAILY', '-', '12:30', '"C:\\Program Files\\Corvane\\corvane.exe" --safe-clean']);
    assert.equal((await ask(page, { op: 'cleanSettings' })).settings.schedule, 'daily');
    assert.equal((await ask(page, { op: 'cleanHistory' })).scheduled, true);
    assert.equal(await page.$('#schedule-lost'), null);
    // Deleted in Task Scheduler itself: History says so when it is opened again.
    pcTool('task-delete', task[0]);
    await page.evaluate(() => Corvane.go('clean'));
    await page.evaluate(() => Corvane.go('history'));
    await page.waitForSelector('#schedule-lost');
    assert.equal(await text(page, '#schedule-lost'), 'Task Scheduler does not have this clean any more. Choose Daily or Weekly again.');
    await page.click('#schedule-off');
    await toast(page, 'The scheduled clean is off.');
    await page.waitForSelector('#schedule-off[aria-pressed="true"]');
    assert.deepEqual(tasks(), []);
    assert.equal((await ask(page, { op: 'cleanSettings' })).settings.schedule ?? '', '');

    // Two copies of one file: the first is kept, the other goes to the recycle bin.
    await page.evaluate(() => Corvane.go('files'));
    await page.click('#files-dupes-find');
    await page.waitForSelector('#files-dupes [data-group="0"]');
    assert.match(await text(page, '#files-dupes-move'), /^Move 1 extra to the Recycle Bin \(/);
    await page.click('#files-dupes-move');
    await page.click('#sure-yes');
    await page.waitForFunction(() => document.getElementById('files-dupes-find').textContent === 'Find duplicates');
    assert.equal([first, second].filter(existsSync).length, 1);
    assert.deepEqual(rig.errors, []);
  } finally {
    await rig.close();
    await service.stop();
    rmSync(root, { recursive: true, force: true });
  }
});

// The service's process as its manager recorded it; stopping it with a signal holds every
// request to it, so Windows' part of a clean waits until it is let go.
const servicePid = (root) => JSON.parse(readFileSync(join(root, 'services/Corvane/status.json'), 'utf8')).pid;

test('a clean shows its progress card at once and runs once, however often Delete is pressed', async () => {
  const pc = freshPc();
  put(pc.root, 'AppData/Local/D3DSCache/shader.bin', 'x'.repeat(2048));
  const dump = join(pc.root, 'drive/c/Windows/Minidump/crash.dmp');
  mkdirSync(join(dump, '..'), { recursive: true });
  writeFileSync(dump, 'd'.repeat(3 * 1024));
  const service = await startService();
  let held = 0;
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    try {
      await page.evaluate(() => Corvane.go('clean'));
      await page.click('#clean-scan');
      await page.waitForSelector('[data-kind="dumps"]');
      assert.equal(await page.isChecked('#clean-tick-dumps'), true);
      assert.equal(await page.isChecked('#clean-tick-gpu'), true);
      await page.click('#clean-go');
      await page.waitForSelector('#clean-run');

      held = servicePid(pc.root);
      process.kill(held, 'SIGSTOP');
      // Two presses in one go: the card takes the review's place with the first.
      const after = await page.evaluate(() => {
        const button = document.getElementById('clean-run');
        button.click();
        const first = [Boolean(document.getElementById('clean-progress')), Boolean(document.getElementById('clean-review'))];
        button.click();
        document.getElementById('clean-run')?.click();
        return first;
      });
      assert.deepEqual(after, [true, false]);
      // The user part is done; the card follows the clean into Windows' part and stays drawn.
      await page.waitForFunction(() => document.querySelector('#clean-progress [data-clean="step"]')?.textContent === "Cleaning Windows' own files...");
      assert.equal(await text(page, '#clean-progress [data-clean="count"]'), '1 of 2 done');
      // Elsewhere in the section nothing starts meanwhile; back on Clean up the card is there.
      await page.evaluate(() => Corvane.go('files'));
      assert.equal(await page.isDisabled('#files-big-find'), true);
      await page.evaluate(() => Corvane.go('clean'));
      assert.equal(await text(page, '#clean-progress h2'), 'Cleaning');
      assert.equal(await page.$('#clean-run'), null);

      process.kill(held, 'SIGCONT');
      held = 0;
      await page.waitForSelector('#clean-done');
      await page.waitForFunction(() => document.querySelector('#clean-done h2').textContent === 'Done. 5 KB freed');
      assert.deepEqual(sentOps(rig, 'cleanRun').map((r) => r.list.sort()), [['dumps', 'gpu']]);
      assert.ok(!existsSync(dump));
      assert.equal(await page.isDisabled('#clean-scan'), false);
    } finally {
      if (held) process.kill(held, 'SIGCONT');
    }
  });
});

// Windows' part of a clean starts with a restore point, which the service asks of PowerShell;
// every program the stand-in PC runs is first written in its call record, under that record's
// lock. Holding the lock from outside holds the clean in Windows' part for as long as the test
// likes, while the rest of the service goes on answering.
function holdPrograms(root) {
  const lock = join(root, 'programs/calls.json.lock');
  mkdirSync(join(lock, '..'), { recursive: true });
  const holder = spawn('flock', ['-o', lock, 'sleep', '600'], { detached: true, stdio: 'ignore' });
  return {
    held: () => spawnSync('flock', ['-n', lock, 'true']).status !== 0,
    release() { try { process.kill(-holder.pid, 'SIGKILL'); } catch { /* gone already */ } },
  };
}

test('while a clean waits on Windows for long, the window polls and its other changes work', async () => {
  const pc = freshPc();
  put(pc.root, 'AppData/Local/D3DSCache/shader.bin', 'x'.repeat(2048));
  const dump = join(pc.root, 'drive/c/Windows/Minidump/crash.dmp');
  mkdirSync(join(dump, '..'), { recursive: true });
  writeFileSync(dump, 'd'.repeat(3 * 1024));
  const service = await startService();
  assert.equal(serviceCall({ op: 'learn', on: false }).ok, true);
  let hold = null;
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    try {
      await page.evaluate(() => Corvane.go('clean'));
      await page.click('#clean-scan');
      await page.waitForSelector('[data-kind="dumps"]');
      await page.click('#clean-go');
      hold = holdPrograms(pc.root);
      for (let i = 0; i < 100 && !hold.held(); i += 1) await new Promise((r) => setTimeout(r, 50));
      assert.ok(hold.held(), 'the call record is held');
      await page.click('#clean-run');
      // The user part is done; Windows' part waits on the held record.
      await page.waitForFunction(() => document.querySelector('#clean-progress [data-clean="count"]')?.textContent === '1 of 2 done');

      // Health check stays live: its buttons work and the poll brings a program that starts
      // waiting now, without a click.
      await page.evaluate(() => Corvane.go('home'));
      assert.deepEqual(await page.$$eval('#home-check, #home-block, #home-firewall button.switch', (b) => b.map((n) => n.disabled)), [false, false, false]);
      pcTool('classify', '\\device\\harddiskvolume3\\users\\crew\\downloads\\sketchy.exe', '93.184.216.34', 'tcp', '443');
      await page.waitForFunction(() => /^1 new program is blocked and waiting/.test(document.querySelector('#home-needs li')?.textContent || ''), null, { timeout: 15000 });
      await page.click('#home-block');
      await page.click('#sure-yes');
      await page.waitForFunction(() => document.getElementById('home-heading').textContent === 'Everything is blocked');
      assert.equal(serviceCall({ op: 'state' }).state.blockAll, true);
      await page.click('#home-block');
      await page.waitForFunction(() => document.getElementById('home-heading').textContent !== 'Everything is blocked');
      assert.equal(serviceCall({ op: 'state' }).state.blockAll, false);
      await page.click('#home-check');
      await page.waitForFunction(() => document.getElementById('toast').textContent === 'Checked just now.');

      // The clean itself is still one: its card on Clean up, files elsewhere in the section
      // wait with a word why.
      await page.evaluate(() => Corvane.go('files'));
      assert.equal(await page.isDisabled('#files-big-find'), true);
      assert.match(await text(page, '#files-cleaning'), /^A clean is running\. Files can be moved again once it is done\./);
      await page.evaluate(() => Corvane.go('clean'));
      assert.equal(await text(page, '#clean-progress h2'), 'Cleaning');
      assert.equal(await page.$('#clean-run'), null);
      assert.ok(existsSync(dump), "Windows' part has not run yet");

      hold.release();
      await page.waitForSelector('#clean-done', { timeout: 60000 });
      await page.waitForFunction(() => document.querySelector('#clean-done h2').textContent === 'Done. 5 KB freed');
      assert.ok(!existsSync(dump));
      assert.equal(sentOps(rig, 'cleanRun').length, 1);

      // The window's cleaner front keeps the one clean: a page loaded again while a clean runs
      // shows that clean's card, not a Delete button of its own.
      writeFileSync(dump, 'd'.repeat(3 * 1024));
      put(pc.root, 'AppData/Local/D3DSCache/shader.bin', 'x'.repeat(2048));
      await page.click('#clean-scan');
      await page.waitForSelector('[data-kind="dumps"]');
      await page.click('#clean-go');
      hold = holdPrograms(pc.root);
      for (let i = 0; i < 100 && !hold.held(); i += 1) await new Promise((r) => setTimeout(r, 50));
      await page.click('#clean-run');
      await page.waitForFunction(() => document.querySelector('#clean-progress [data-clean="count"]')?.textContent === '1 of 2 done');
      await page.reload();
      await page.waitForFunction(() => Corvane.state());
      await page.evaluate(() => Corvane.go('clean'));
      await page.waitForSelector('#clean-progress');
      assert.equal(await page.$('#clean-scan'), null);
      hold.release();
      await page.waitForFunction(() => document.getElementById('toast').textContent === 'The clean that was running has finished. History shows what it freed.', null, { timeout: 60000 });
      assert.ok(!existsSync(dump));
      assert.equal(await page.isDisabled('#clean-scan'), false);
    } finally {
      hold?.release();
    }
  });
});
