// The Lessons and Incidents pages in Chromium against the service on a fresh stand-in PC: a
// lesson taken with a wrong and then the right answer, an incident noted and taken out again,
// and the PC isolated and brought back to its rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startService } from './rig.mjs';
import { clean, freshPc, onPage, sentOps, serviceCall, settled, text, texts } from './stand.mjs';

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

test('Device health reads every 15 seconds only while shown and visible; PC safety before a check', async () => {
  const pc = freshPc();
  const service = await startService();
  await onPage(pc, service, { clock: true }, async (rig) => {
    const { page } = rig;
    const reads = async () => { await settled(page); return sentOps(rig, 'healthCheck').length; };
    await page.evaluate(() => Corvane.go('device'));
    assert.equal(await reads(), 1);
    // The stand-in PC's probe answers: the tiles and when they were read.
    await page.waitForSelector('#device-tiles');
    assert.match(await text(page, '#device-when'), /^Last read at .*every 15 seconds\.$/);
    await page.clock.runFor(15000);
    assert.equal(await reads(), 2);
    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    });
    await page.clock.runFor(15000);
    assert.equal(await reads(), 2);
    await page.evaluate(() => { delete document.hidden; });
    await page.evaluate(() => Corvane.go('safety'));
    await page.clock.runFor(30000);
    assert.equal(await reads(), 2);

    assert.equal(await text(page, '#report-save'), 'Check the PC first');
    assert.equal(await page.isDisabled('#report-save'), true);
    assert.deepEqual(await page.evaluate(() => ['e', ' f: ', 'E:\\', 'EF', '1:', ''].map(Corvane.stickDrive)),
      ['E:', 'F:', '', '', '', '']);
    await page.fill('#usb-drive', 'e');
    await page.click('#usb-scan');
    await settled(page);
    assert.deepEqual(sentOps(rig, 'usbScan').map((r) => r.text), ['E:']);

  });
});
