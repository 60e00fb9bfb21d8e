// The page's clean requests through the window's routing to the desktop program's own cleaner
// front, which cleans the user's files on the stand-in PC and hands Windows' part to the
// service program running there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, startService } from './rig.mjs';
import { freshPc } from './stand.mjs';

// A file of the user's graphics cache, which a clean takes whatever its age.
const shaderFile = (root) => {
  const folder = join(root, 'drive/c/Users/Sample/AppData/Local/D3DSCache');
  mkdirSync(folder, { recursive: true });
  const file = join(folder, 'shader.bin');
  writeFileSync(file, 'x'.repeat(2048));
  return file;
};

const ask = (rig, request) => rig.page.evaluate((text) => qxAsk(text), JSON.stringify(request)).then(JSON.parse);

test('a clean from the page cleans the user part, asks the service for the Windows part and is remembered', async () => {
  const { root } = freshPc();
  const file = shaderFile(root);
  const service = await startService();
  const rig = await openPage();
  try {
    const answer = await ask(rig, { op: 'cleanRun', list: ['gpu', 'dumps'] });
    assert.equal(answer.ok, true);
    assert.equal(answer.clean[0].id, 'gpu');
    assert.equal(answer.clean[0].bytes, 2048);
    assert.match(answer.words, /^Freed 2 KB\./);
    assert.ok(!existsSync(file));
    const progress = await ask(rig, { op: 'cleanProgress' });
    assert.deepEqual(progress.progress, { running: false, done: 0, total: 0 });

    const history = await ask(rig, { op: 'cleanHistory' });
    assert.equal(history.history.length, 1);
    assert.deepEqual(history.history[0].ids.slice(0, 1), ['gpu']);
    assert.equal(history.history[0].words, answer.words);
    assert.equal(history.scheduled, undefined);
  } finally {
    await rig.close();
    await service.stop();
    rmSync(root, { recursive: true, force: true });
  }
});

test('without the service a scan still lists the user kinds and says why Windows is missing', async () => {
  const { root } = freshPc();
  shaderFile(root);
  const rig = await openPage();
  try {
    const answer = await ask(rig, { op: 'cleanScan' });
    assert.equal(answer.ok, true);
    assert.equal(answer.clean.length, 9);
    assert.equal(answer.clean.find((k) => k.id === 'gpu').bytes, 2048);
    assert.equal(answer.words, "Windows' own files could not be looked at, because Corvane's service did not answer. Your own files are listed.");
    // Operations of other parts still go to the service and find it missing.
    await assert.rejects(rig.page.evaluate(() => qxAsk('{"op":"state"}')), /no service/);
  } finally {
    await rig.close();
    rmSync(root, { recursive: true, force: true });
  }
});
