// What the page tests share around the rig: a fresh stand-in PC seeded before the service
// starts, the PC tool and the service's own `call`, reading the page's texts, and counting the
// requests the page sent.
//
//   const pc = freshPc();                     // CORVANE_PC set to a new, empty folder
//   pc.run('Program Files\\Steam\\steam.exe'); // a program file on C: that is running (pc.file: not running)
//   pcTool('data-put', 'profile.sealed', { input: json });
//   serviceCall({ op: 'state' })              // the service's answer, parsed
//   await onPage(pc, service, { answers }, async (rig) => { ... });
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { accessProblems, openPage } from './rig.mjs';

export function pcTool(...args) {
  const last = args[args.length - 1];
  const options = typeof last === 'object' ? args.pop() : {};
  return execFileSync(process.env.CORVANE_PC_TOOL, args, { encoding: 'utf8', ...options });
}

// CORVANE_PC set to a new, empty folder, which the service makes a PC of when it starts.
export function emptyPc() {
  const root = mkdtempSync(join(tmpdir(), 'corvane-pc-'));
  process.env.CORVANE_PC = root;
  return root;
}

// A new stand-in PC, made at once so that it can be seeded before the service starts.
export function freshPc() {
  const root = emptyPc();
  pcTool('new', root);
  return {
    root,
    // `where` is a path on C: without the drive, in Windows form: an empty program file.
    file(where) {
      const file = join(root, 'drive', 'c', ...where.split('\\'));
      mkdirSync(dirname(file), { recursive: true });
      writeFileSync(file, '');
    },
    // The same file, running.
    run(where) {
      this.file(where);
      pcTool('start', `C:\\${where}`);
    },
    remove() { rmSync(root, { recursive: true, force: true }); },
  };
}

export function serviceCall(request) {
  return JSON.parse(execFileSync(process.env.CORVANE_SVC, ['call', JSON.stringify(request)], { encoding: 'utf8' }));
}

export const text = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
export const texts = (page, selector) => page.evaluate((s) => Array.from(document.querySelectorAll(s), (n) => n.textContent), selector);

// Bound calls reach the rig in order: once a request of the test is answered, every request
// the page sent before it is counted.
export const settled = (page) => page.evaluate(() => qxAsk('[]'));

// The requests the page sent with this operation, parsed, in order.
export const sentOps = (rig, op) => rig.calls
  .filter((c) => c[0] === 'qxSend')
  .map((c) => JSON.parse(c[2]))
  .filter((r) => r.op === op);

// Opens the page (welcome box already seen) on the running service and waits for its first
// state, runs the test's body, checks that the page asked nothing of elsewhere and threw
// nothing, and always closes the page, stops the service and removes the stand-in PC.
export async function onPage(pc, service, options, body) {
  const rig = await openPage({ storage: { welcomed: '1' }, ...options });
  try {
    await rig.page.waitForFunction(() => Corvane.state());
    await body(rig);
    await settled(rig.page);
    assert.deepEqual(rig.elsewhere, []);
    assert.deepEqual(rig.errors, []);
  } finally {
    await rig.close();
    await service.stop();
    pc.remove();
  }
}

// axe-core finds nothing wrong once the page's opening animation has run, so its colours are
// the ones that stay.
export async function clean(page, where) {
  await page.waitForFunction(() => !document.querySelector('#page.opening'));
  assert.deepEqual(await accessProblems(page), [], where);
}

// A stand-in PC as a crew member's PC looks after some weeks, with the service not yet started:
// eight programs on the list (seven running at the first start, and Windows' own), updaters of
// three kinds, files to clean in the user's folders and Windows' crash records, and this PC
// added to a fleet whose server tells the month's data. `lived(pc)` then fills what only the
// running service records: the first day ended, stopped connections, a program waiting,
// counted data, an incident and a clean in the history.
export const livedPrograms = [
  'Program Files\\Mozilla Firefox\\firefox.exe', 'Program Files\\Steam\\steam.exe', 'Program Files\\Spotify\\spotify.exe',
  'Program Files\\Microsoft Office\\root\\Office16\\OUTLOOK.EXE', 'Program Files\\WhatsApp\\WhatsApp.exe',
  'Program Files\\Zoom\\bin\\Zoom.exe', 'Program Files\\VideoLAN\\VLC\\vlc.exe',
];

export function livedInPc() {
  const pc = freshPc();
  for (const program of livedPrograms) pc.run(program);
  pc.file('Program Files\\Google\\Update\\GoogleUpdate.exe');
  pc.file('Program Files (x86)\\Microsoft\\EdgeUpdate\\MicrosoftEdgeUpdate.exe');
  pc.file('Program Files\\Common Files\\microsoft shared\\ClickToRun\\OfficeClickToRun.exe');
  const put = (where, bytes) => {
    const file = join(pc.root, 'drive', 'c', ...where.split('\\'));
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, 'x'.repeat(bytes));
    // Left there three days ago, past every kind's age rule.
    const then = new Date(Date.now() - 3 * 86400e3);
    utimesSync(file, then, then);
  };
  put('Users\\Sample\\AppData\\Local\\D3DSCache\\shader.bin', 12 * 1024 * 1024);
  put('Users\\Sample\\AppData\\Local\\Temp\\setup-log.txt', 300 * 1024);
  put('Users\\Sample\\AppData\\Local\\Microsoft\\Windows\\Explorer\\thumbcache_256.db', 3 * 1024 * 1024);
  put('Windows\\Minidump\\crash.dmp', 700 * 1024);
  pc.fleet = () => {
    const profile = {
      privateKey: 'yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=', addresses: ['10.8.0.2/32'], dns: ['10.8.0.1'], mtu: 1420,
      serverPublicKey: 'HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=', endpoint: '198.51.100.7:51820',
      endpoints: ['198.51.100.7:51820', '203.0.113.9:51820'], keepalive: 25, name: 'Bridge PC', member: true,
    };
    const month = {
      month: 'December', resets: Math.floor(Date.now() / 1000) + 86400 * 10, mode: 'slow', helped: true, slowAhead: 256, halfAhead: 1024,
      devices: [{ used: 2 * 2 ** 30, limit: 10 * 2 ** 30, state: 'ok', order: 'half' }],
    };
    const book = JSON.parse(pcTool('data', 'book.json'));
    pcTool('data-put', 'book.json', { input: JSON.stringify({ ...book, dataPlan: JSON.stringify(month) }) });
    pcTool('data-put', 'profile.sealed', { input: JSON.stringify(profile) });
  };
  return pc;
}

// What the running service of a lived-in PC records: the first day ended, connections stopped
// (three programs wait for their answer), data counted for a running program, an incident noted.
export function lived() {
  const answers = [serviceCall({ op: 'learn', on: false })];
  for (const [where, address, port] of [
    ['users\\crew\\downloads\\sketchy.exe', '93.184.216.34', '443'],
    ['users\\crew\\downloads\\sketchy.exe', '203.0.113.250', '8080'],
    ['users\\crew\\appdata\\local\\temp\\updater-helper.exe', '198.51.100.23', '80'],
    ['program files (x86)\\epic games\\launcher\\portal\\binaries\\win64\\epicgameslauncher.exe', '203.0.113.77', '443'],
    ['program files (x86)\\epic games\\launcher\\portal\\binaries\\win64\\epicgameslauncher.exe', '198.51.100.80', '443'],
  ]) {
    pcTool('classify', `\\device\\harddiskvolume3\\${where}`, address, 'tcp', port);
  }
  const fox = pcTool('ps').split('\n').find((l) => l.includes('firefox.exe')).trim().split(/\s+/)[0];
  pcTool('traffic', 'start', fox, 'C:\\Program Files\\Mozilla Firefox\\firefox.exe');
  pcTool('traffic', 'recv', fox, '15000000', '93.184.216.34');
  pcTool('traffic', 'send', fox, '1200000', '93.184.216.34');
  answers.push(serviceCall({ op: 'incidentAdd', text: JSON.stringify({ kind: 'phishing', what: 'A mail about crew change asked for bank details.', done: 'Deleted it and told the master.' }) }));
  for (const a of answers) assert.equal(a.ok, true, a.words);
}
