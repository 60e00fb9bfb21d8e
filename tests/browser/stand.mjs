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
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { accessProblems, openPage } from './rig.mjs';

export function pcTool(...args) {
  const last = args[args.length - 1];
  const options = typeof last === 'object' ? args.pop() : {};
  return execFileSync(process.env.CORVANE_PC_TOOL, args, { encoding: 'utf8', ...options });
}

// A new stand-in PC, made at once so that it can be seeded before the service starts.
export function freshPc() {
  const root = mkdtempSync(join(tmpdir(), 'corvane-pc-'));
  process.env.CORVANE_PC = root;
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
