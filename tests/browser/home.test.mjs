// The Health check and Stopped connections in Chromium against the service on a fresh stand-in
// PC: a connection the firewall stops shows as a waiting program, in the score and in the log.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, startService } from './rig.mjs';

const freshPc = () => {
  const root = mkdtempSync(join(tmpdir(), 'corvane-pc-'));
  process.env.CORVANE_PC = root;
  return root;
};

const text = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);

test('a stopped connection waits on the Health check, lowers the score and is found in the log', async () => {
  const root = freshPc();
  const service = await startService();
  const rig = await openPage({ storage: { welcomed: '1' } });
  const { page } = rig;
  try {
    await page.waitForFunction(() => Corvane.state());
    await page.waitForSelector('#home-heading');
    assert.equal(await text(page, '#home-needs'), 'Nothing needs you right now. Good');
    assert.equal(await text(page, '#home-blocked p'), 'None since Corvane started.');

    // Past the first day a new program is stopped and waits.
    await page.evaluate(() => Corvane.ask({ op: 'learn', on: false }, true));
    execFileSync(process.env.CORVANE_PC_TOOL,
      ['classify', '\\device\\harddiskvolume3\\users\\crew\\Downloads\\sketchy.exe', '93.184.216.34', 'tcp', '443']);
    await page.waitForFunction(() => document.querySelector('#home-needs li'));
    assert.match(await text(page, '#home-needs li'), /^1 new program is blocked and waiting for your answer/);
    assert.equal(await text(page, '#home-heading'), 'Protected, 1 thing to look at');
    const score = Number(await page.getAttribute('.home-score', 'data-score'));
    const state = await page.evaluate(() => Corvane.state());
    assert.equal(score, state.vpnError ? 65 : 80);
    assert.match(await text(page, '#home-blocked p'), /^1 since Corvane started\. Newest: sketchy\.exe/);

    // The log shows the line; the search keeps or drops it.
    await page.click('#home-blocked button');
    await page.waitForSelector('#log-table');
    assert.match(await text(page, '#log-table tbody'), /sketchy\.exe.*93\.184\.216\.34/);
    await page.fill('#log-search', 'SKETCHY');
    assert.equal(await page.locator('#log-table tbody tr').count(), 1);
    await page.fill('#log-search', 'nobody');
    assert.equal(await text(page, '#log-none'), 'Nothing in the log matches "nobody".');
    assert.deepEqual(rig.errors, []);
  } finally {
    await rig.close();
    await service.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
