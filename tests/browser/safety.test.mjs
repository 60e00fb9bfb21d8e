// The Safety section and Device health in Chromium against the service on a fresh stand-in PC:
// a lesson taken with a wrong and then the right answer, an incident noted and taken out again,
// and the PC isolated and brought back to its rules; Device health read every 15 seconds from
// the PC's own probe answers; PC safety checked, a change made for the whole PC, the report
// saved and a password checked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startService } from './rig.mjs';
import { clean, freshPc, onPage, pcTool, sentOps, serviceCall, settled, text, texts } from './stand.mjs';

const state = () => serviceCall({ op: 'state' }).state;

async function open(page, name) {
  await page.evaluate((n) => Corvane.go(n), name);
  await clean(page, name);
}

test('a lesson taken, an incident noted and taken out, the PC isolated and back', async () => {
  const pc = freshPc();
  const service = await startService();
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    await open(page, 'lessons');
    const lesson = await page.evaluate(() => Corvane.lessons.lessons[0]);
    const wrong = lesson.right === 0 ? 1 : 0;
    await page.click(`button[data-open="${lesson.id}"]`);
    await page.click(`[data-lesson="${lesson.id}"] button[data-answer="${wrong}"]`);
    assert.equal(await text(page, '#lesson-said'), `Not this one. The safer answer is: ${lesson.a[lesson.right]}. Choose it when you are ready.`);
    await settled(page);
    assert.equal(sentOps(rig, 'lessonDone').length, 0);
    await page.click(`[data-lesson="${lesson.id}"] button[data-answer="${lesson.right}"]`);
    await page.waitForFunction((id) => Corvane.state().cyber.lessons[id], lesson.id);
    assert.equal(await text(page, '#lesson-said'), 'Right. The lesson is done and its date is kept on this PC.');
    assert.match(state().cyber.lessons[lesson.id], /^\d{4}-\d\d-\d\d$/);
    assert.match(await text(page, '#lessons-count'), /^1 of \d+ done on this PC$/);

    await open(page, 'incident');
    await page.click('#incident-save');
    assert.equal(await text(page, '#toast'), 'Write a few words about what happened.');
    await page.selectOption('#incident-kind', 'usb');
    const what = 'A stick <img src=x onerror="document.title=1"> from the quay';
    await page.fill('#incident-what', what);
    await page.fill('#incident-done', 'Pulled it out.');
    await page.click('#incident-save');
    await page.waitForSelector('#incidents li');
    assert.equal(await page.inputValue('#incident-what'), '');
    assert.equal(await page.inputValue('#incident-done'), '');
    assert.deepEqual(state().cyber.incidents.map((n) => [n.kind, n.what, n.done]), [['usb', what, 'Pulled it out.']]);
    assert.deepEqual(await texts(page, '#incidents li p'), [what, 'Done: Pulled it out.']);
    assert.match(await text(page, '#incidents li h3'), new RegExp(`^A USB stick or a cable .*${new Date().getFullYear()}`));
    assert.equal(await page.$('#incidents img'), null);

    await page.click('button[data-remove="0"]');
    await page.waitForSelector('#sure[open]');
    assert.equal(await text(page, '#sure-title'), 'Take this line out of the log?');
    await page.click('#sure-yes');
    await page.waitForFunction(() => !document.querySelector('#incidents'));
    assert.equal(sentOps(rig, 'incidentRemove').at(-1).id, '0');
    assert.deepEqual(state().cyber.incidents || [], []);

    await page.click('#isolate');
    await page.click('#sure-yes');
    await page.waitForSelector('#rules-back');
    const cut = state();
    assert.equal(cut.blockAll, true);
    assert.deepEqual(cut.cyber.incidents.map((n) => n.kind), ['isolated']);
    assert.match(await page.textContent('#incidents'), /This PC was isolated/);
    await page.click('#rules-back');
    await page.waitForSelector('#isolate');
    assert.equal(state().blockAll, false);

  });
});

// The probe's answer for the next health or safety check, as Windows would give it (with the
// exit code when it failed).
function probeSays(pc, kind, answer, exit) {
  const file = join(pc.root, `${kind}-answer.json`);
  writeFileSync(file, JSON.stringify(answer));
  pcTool('probe-answer', kind, file, ...(exit ? [String(exit)] : []));
}

// Waits until the stand-in PC's file holds the text: what the PC was asked to do is written by
// a task of its own, after the page's answer.
async function fileHolds(file, words) {
  for (let i = 0; i < 100; i += 1) {
    if (existsSync(file) && readFileSync(file, 'utf8').includes(words)) return;
    await new Promise((done) => { setTimeout(done, 100); });
  }
  assert.fail(`${file} does not hold ${words}`);
}

const GiB = 2 ** 30;
// A laptop on battery with a worn battery and two graphics cards; the processor load is given.
const laptop = (cpu) => ({
  cpu, cpuName: 'Intel(R) Core(TM) i5-1135G7', cores: 8, memTotal: 16 * GiB, memFree: 4 * GiB,
  disks: [{ n: 'D:', free: 200 * GiB, size: 400 * GiB }, { n: 'C:', free: 119 * GiB, size: 476 * GiB }],
  bat: { pct: 84, status: 1, mins: 125, full: 26000, design: 52000, cycles: 212 }, temp: 47.1,
  gpus: [{ n: 'Intel(R) Iris(R) Xe Graphics', ram: 2 * GiB }, { n: 'NVIDIA GeForce MX450', ram: 2 * GiB }],
  gpu: 4, gpuMem: 512 * 2 ** 20,
  topMem: ['msedge', 'explorer', 'Teams', 'corvane', 'svchost', 'SearchHost'].map((n, i) => ({ n, v: (i + 1) * 100 * 2 ** 20 })),
  topCpu: [{ n: 'msedge', v: 96 }, { n: 'svchost#3', v: 16 }, { n: 'Idle', v: 0 }],
});
// A desktop on mains power: a very busy processor, a nearly full C: and a card whose load
// Windows does not count.
const desktop = {
  cpu: 97, cpuName: 'AMD Ryzen 5 5600', cores: 12, memTotal: 32 * GiB, memFree: 20 * GiB,
  disks: [{ n: 'C:', free: 2 * GiB, size: 238 * GiB }], gpus: [{ n: 'AMD Radeon RX 6600', ram: 8 * GiB }],
  topCpu: [{ n: 'HandBrake', v: 1080 }],
};

const tiles = (page) => page.evaluate(() => Object.fromEntries(Array.from(document.querySelectorAll('#device-tiles .tile'),
  (t) => [t.dataset.tile, Array.from(t.children, (c) => c.textContent).slice(1).join(' | ')])));

test('Device health reads every 15 seconds only while shown and visible, with trails, findings and a PC without a battery', async () => {
  const pc = freshPc();
  pc.file('Windows\\System32\\Taskmgr.exe');
  const service = await startService();
  await onPage(pc, service, { clock: true }, async (rig) => {
    const { page } = rig;
    const reads = async () => { await settled(page); return sentOps(rig, 'healthCheck').length; };
    const trail = (id) => page.getAttribute(`#${id} [role="img"]`, 'aria-label');

    // Windows does not answer at first: its sentence, and Try again reads the PC.
    probeSays(pc, 'health', laptop(1), 1);
    await page.evaluate(() => Corvane.go('device'));
    await page.waitForSelector('#device-again');
    assert.equal(await text(page, '#device-error'), 'Windows did not answer the device health questions. Try again in a moment.');
    probeSays(pc, 'health', laptop(1));
    await page.click('#device-again');
    await page.waitForSelector('#device-tiles');
    assert.deepEqual(await tiles(page), {
      Processor: '1% | Intel(R) Core(TM) i5-1135G7, 8 threads',
      Memory: '75% | 12.00 GB of 16.00 GB',
      'Graphics card': '4% | Intel(R) Iris(R) Xe Graphics',
      'Graphics memory': '25% | 512.0 MB of 2.00 GB',
      Battery: '84% | On battery, about 2 h 5 min left',
      'Battery wear': '50% | of what it held when new, 212 charge cycles',
      Temperature: '47 °C',
      'Running since a restart': '0 days',
    });
    assert.match(await text(page, '#page'), /Also here: NVIDIA GeForce MX450\. Windows counts the load of all graphics cards together\./);
    assert.deepEqual(await texts(page, '#findings h3'), ['The battery holds less than it used to']);
    assert.deepEqual(await texts(page, '#drives li'), ['C: 119 GB free of 476 GB', 'D: 200 GB free of 400 GB']);
    assert.deepEqual(await texts(page, '#top-mem li'),
      ['SearchHost: 600.0 MB', 'svchost: 500.0 MB', 'corvane: 400.0 MB', 'Teams: 300.0 MB', 'explorer: 200.0 MB']);
    assert.deepEqual(await texts(page, '#top-cpu li'), ['msedge: 12%', 'svchost: 2%']);
    assert.match(await text(page, '#device-when'), /^Last read at \d{1,2}:\d\d:\d\d( [AP]M)?\. The page reads again every 15 seconds\.$/);
    assert.equal(await page.$('#trail-cpu'), null);
    await page.click('[data-finding="batworn"] button');
    await settled(page);
    assert.deepEqual(sentOps(rig, 'openSettings').map((r) => r.text), ['health:power']);

    // Every 15 seconds another reading joins the trails; they keep the newest 12.
    for (let cpu = 2; cpu <= 14; cpu += 1) {
      probeSays(pc, 'health', laptop(cpu));
      await page.clock.runFor(15000);
      await page.waitForFunction((n) => document.querySelector('#device-tiles [data-tile="Processor"] strong')?.textContent === `${n}%`, cpu);
    }
    assert.equal(await reads(), 15);
    assert.equal(await trail('trail-cpu'), `Processor load: ${Array.from({ length: 12 }, (_, i) => `${i + 3}%`).join(', ')}`);
    assert.equal(await trail('trail-mem'), `Memory in use: ${Array(12).fill('75%').join(', ')}`);
    assert.equal(await trail('trail-gpu'), `Graphics card load: ${Array(12).fill('4%').join(', ')}`);
    assert.equal(await text(page, '#trail-cpu p'), '12 readings, 15 seconds apart; the newest is on the right.');

    // A hidden window and another page read nothing.
    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    });
    await page.clock.runFor(15000);
    assert.equal(await reads(), 15);
    await page.evaluate(() => { delete document.hidden; });
    await page.evaluate(() => Corvane.go('safety'));
    await page.clock.runFor(30000);
    assert.equal(await reads(), 15);

    // A desktop on mains power with two findings; a failed read keeps the view.
    probeSays(pc, 'health', desktop);
    await page.evaluate(() => Corvane.go('device'));
    await page.waitForFunction(() => document.querySelector('#device-tiles [data-tile="Battery"] strong')?.textContent === 'None');
    assert.deepEqual(await tiles(page), {
      Processor: '97% | AMD Ryzen 5 5600, 12 threads',
      Memory: '38% | 12.00 GB of 32.00 GB',
      'Graphics card': 'Not told | AMD Radeon RX 6600. Windows does not count its load.',
      'Graphics memory': '8.00 GB | On the card',
      Battery: 'None | This PC runs on mains power',
      Temperature: 'Not told',
      'Running since a restart': '0 days',
    });
    assert.deepEqual(await texts(page, '#findings h3'), ['Drive C: is almost full', 'The processor is very busy']);
    assert.equal(await text(page, '#findings h2'), '2 things worth a look');
    assert.match(await text(page, '[data-finding="cpu"] p'), /Working hardest right now: HandBrake\.$/);
    probeSays(pc, 'health', desktop, 1);
    await page.click('#device-read');
    await page.waitForFunction(() => document.querySelector('#device-read')?.textContent === 'Read again');
    assert.equal(await page.$('#device-error'), null);
    assert.equal(await text(page, '#device-tiles [data-tile="Processor"] strong'), '97%');
    await page.click('[data-finding="cpu"] button');
    await settled(page);
    assert.deepEqual(sentOps(rig, 'openSettings').map((r) => r.text), ['health:power', 'health:taskmgr']);
    await fileHolds(join(pc.root, 'shell', 'opened.json'), 'ms-settings:powersleep');
    await fileHolds(join(pc.root, 'shell', 'opened.json'), 'taskmgr.exe');
    await page.click('[data-finding="disk-C:"] button');
    await page.waitForFunction(() => Corvane.current() === 'clean');
  });
});

// The typical PC's safety answer with Controlled folder access off, AutoRun not off and a
// remote-control program whose name holds markup.
const remoteName = '<img src=x onerror="document.title=1">TeamViewer 15';
const safety = (autorun) => ({
  av: { on: true, rt: true, age: 1, mode: 'Normal' }, cfa: 0,
  fw: [{ n: 'Domain', on: true }, { n: 'Private', on: true }, { n: 'Public', on: true }], bl: '1',
  upd: new Date(Date.now() - 3 * 86400000).toISOString(), uac: 1, sb: 'True', admins: ['Sample'], autorun, rdp: 1,
  apps: ['7-Zip 23.01 (x64)', remoteName],
});

test('PC safety: a check, a change for the whole PC, the report, a stick and a password', async () => {
  const pc = freshPc();
  probeSays(pc, 'safety', safety(145));
  const service = await startService();
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    // Device health as the typical PC's probe answers, as a user of assistive technology meets it.
    await page.evaluate(() => Corvane.go('device'));
    await page.waitForSelector('#device-tiles');
    await clean(page, 'device');
    await page.evaluate(() => Corvane.go('safety'));
    assert.equal(await text(page, '#report-save'), 'Check the PC first');
    assert.equal(await page.isDisabled('#report-save'), true);
    await page.click('#secure-check');
    await page.waitForSelector('#secure-lines');
    await clean(page, 'safety');
    assert.equal(await text(page, '#secure h2'), '3 things to look at');
    assert.match(await text(page, '#secure p'), /^Checked .*\d.*\.$/);
    assert.doesNotMatch(await text(page, '#secure p'), /Invalid|not known/);
    assert.deepEqual(await texts(page, '.bar-legend li'), ['OK: 8', 'Look at this: 3', 'Not known: 0']);
    assert.equal(await text(page, '[data-line="remote"] p'),
      `${remoteName} lets someone else see and control this PC. Scammers who call about a "refund" or "support" ask for one. Remove it unless you use it yourself.`);
    assert.equal(await page.$('#secure-lines img'), null);
    assert.notEqual(await page.title(), '1');

    // The Health check lists what PC safety found.
    await page.evaluate(() => Corvane.go('home'));
    assert.match(await text(page, '#home-needs'), /PC safety: 3 things to look at in Windows' own protection/);
    await page.evaluate(() => Corvane.go('safety'));

    // The change is asked about first; Windows then reads AutoRun as off and the check says so.
    await page.click('button[data-fix="autorun-off"]');
    await page.waitForSelector('#sure[open]');
    assert.equal(await text(page, '#sure-title'), 'Make this change for the whole PC?');
    probeSays(pc, 'safety', safety(255));
    await page.click('#sure-yes');
    await page.waitForFunction(() => document.querySelector('#secure h2')?.textContent === '2 things to look at');
    assert.equal(await text(page, '[data-line="autorun"] p'), 'AutoRun is off: nothing on a USB stick or disc starts by itself.');
    assert.equal(await page.$('button[data-fix="autorun-off"]'), null);
    assert.equal(await text(page, '#toast'), 'Done. The check ran again.');
    assert.deepEqual(sentOps(rig, 'secureFix').map((r) => r.text), ['autorun-off']);
    assert.match(readFileSync(join(pc.root, 'programs', 'calls.json'), 'utf8'), /NoDriveTypeAutoRun -Type DWord -Value 255/);

    // The report of what was read here.
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#report-save')]);
    const day = await page.evaluate(() => { const d = new Date(); return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`; });
    assert.equal(download.suggestedFilename(), `corvane-security-${day}.txt`);
    const report = readFileSync(await download.path(), 'utf8');
    assert.ok(report.endsWith('\r\n'));
    const lines = report.split('\r\n');
    assert.equal(lines[0], 'Corvane device security report');
    assert.equal(lines[2], `Corvane version: ${state().version}`);
    const checked = lines.find((l) => l.startsWith('PC SAFETY CHECK, '));
    assert.equal(`Checked ${checked.slice('PC SAFETY CHECK, '.length)}.`, await text(page, '#secure p'));
    assert.ok(lines.includes('[OK] AutoRun from USB sticks: AutoRun is off: nothing on a USB stick or disc starts by itself.'));
    assert.ok(lines.includes(`[LOOK AT] Remote-control programs: ${remoteName} lets someone else see and control this PC. Scammers who call about a "refund" or "support" ask for one. Remove it unless you use it yourself.`));
    assert.ok(lines.includes('USB sticks scanned when plugged in: no'));
    assert.deepEqual(lines.slice(-3), ['INCIDENT LOG', 'Nothing noted.', '']);
    assert.equal(await text(page, '#toast'), 'The report was made. Choose where to keep it.');
    assert.ok(lines.includes('Firewall: on'));
    // The firewall switched off is reported off, not on.
    serviceCall({ op: 'firewall', on: false });
    await page.waitForFunction(() => Corvane.state().firewallOff === true);
    const [again] = await Promise.all([page.waitForEvent('download'), page.click('#report-save')]);
    const firewallLines = readFileSync(await again.path(), 'utf8').split('\r\n').filter((l) => l.startsWith('Firewall: '));
    assert.deepEqual(firewallLines, ['Firewall: off']);
    serviceCall({ op: 'firewall', on: true });

    // A stick's drive letter as typed.
    assert.deepEqual(await page.evaluate(() => ['e', ' f: ', 'E:\\', 'EF', '1:', ''].map(Corvane.stickDrive)),
      ['E:', 'F:', '', '', '', '']);
    await page.fill('#usb-drive', '1:');
    await page.click('#usb-scan');
    assert.equal(await text(page, '#toast'), "Type the stick's drive letter, such as E:");
    await page.fill('#usb-drive', 'e');
    await page.click('#usb-scan');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Microsoft Defender is scanning'));
    assert.deepEqual(sentOps(rig, 'usbScan').map((r) => r.text), ['E:']);
    await fileHolds(join(pc.root, 'programs', 'calls.json'), "Start-MpScan -ScanType CustomScan -ScanPath 'E:");

    // The password leaves the field at once. This build's range site cannot be reached, so the
    // service says that the check could not be made.
    await page.click('#pw-check');
    assert.equal(await text(page, '#toast'), 'Type the password to check.');
    await page.fill('#pw-field', 'correct horse');
    const left = await page.evaluate(() => { document.getElementById('pw-check').click(); return document.getElementById('pw-field').value; });
    assert.equal(left, '');
    await page.waitForSelector('#pw-words');
    assert.equal(await text(page, '#pw-words'), 'The check could not reach the list of leaked passwords. Try again when the internet works.');
    assert.equal(await page.getAttribute('#pw-words', 'class'), 'note');
    assert.equal(await page.inputValue('#pw-field'), '');
    assert.deepEqual(sentOps(rig, 'pwCheck').map((r) => r.text), ['correct horse']);
  });
});
