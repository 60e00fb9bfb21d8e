// The page in Chromium through the rig: requests reach the service and come back; without the
// service the page shows its not-running screen and leaves it once the service answers again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, startService } from './rig.mjs';

const freshPc = () => {
  const root = mkdtempSync(join(tmpdir(), 'corvane-pc-'));
  process.env.CORVANE_PC = root;
  return root;
};

test('a request round-trips to the service and answers reach the page whole', async () => {
  const root = freshPc();
  const service = await startService();
  const rig = await openPage();
  try {
    const answer = JSON.parse(await rig.page.evaluate(() => qxAsk('{"op":"state"}')));
    assert.equal(answer.ok, true);
    assert.ok(answer.state);
    assert.equal(await rig.page.evaluate(() => qxAsk('hello')), '{"ok":false}');
    // Answers match their requests by number, whatever order they come back in.
    const both = await rig.page.evaluate(() => Promise.all([qxAsk('{"op":"state"}'), qxAsk('no')]));
    assert.ok(JSON.parse(both[0]).state);
    assert.equal(both[1], '{"ok":false}');
    await rig.page.waitForFunction(() => document.getElementById('version').textContent.startsWith('Version '));
  } finally {
    await rig.close();
    await service.stop();
    rmSync(root, { recursive: true, force: true });
  }
});

test('without the service the page shows the not-running screen until it is back', async () => {
  const root = freshPc();
  const rig = await openPage({ answers: { qxRelease: true } });
  try {
    await assert.rejects(rig.page.evaluate(() => qxAsk('{"op":"update"}')), /no service/);
    await rig.page.waitForSelector('#down.shown');
    await rig.page.click('#release');
    await rig.page.waitForFunction(() => document.getElementById('release-words').textContent.startsWith('Asked.'));
    assert.ok(rig.calls.some((c) => c[0] === 'qxRelease'));
    const service = await startService();
    try {
      await rig.page.waitForFunction(() => !document.getElementById('down').classList.contains('shown'));
    } finally {
      await service.stop();
    }
  } finally {
    await rig.close();
    rmSync(root, { recursive: true, force: true });
  }
});
