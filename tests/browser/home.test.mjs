// The Health check and Stopped connections in Chromium against the service on a fresh stand-in
// PC: a connection the firewall stops shows as a waiting program, in the score and in the log;
// on a PC of the fleet, the speed right now, the VPN speed order and the battery.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { openPage, startService } from './rig.mjs';
import { clean, emptyPc, freshPc, onPage, pcTool, sentOps, serviceCall, text } from './stand.mjs';

test('a stopped connection waits on the Health check, lowers the score and is found in the log', async () => {
  const root = emptyPc();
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

test('a PC of the fleet: the speed right now, the VPN speed order and the battery', async () => {
  const pc = freshPc();
  const profile = {
    privateKey: 'yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=', addresses: ['10.8.0.2/32'], dns: ['10.8.0.1'], mtu: 1420,
    serverPublicKey: 'HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=', endpoint: '127.0.0.1:9', keepalive: 25, name: 'Bridge PC',
  };
  // The admin service's last answer about this month's data, as the book keeps it.
  const month = {
    month: 'December', resets: Math.floor(Date.now() / 1000) + 86400 * 10, mode: 'slow', helped: true, slowAhead: 256, halfAhead: 1024,
    devices: [{ used: 2 * 2 ** 30, limit: 10 * 2 ** 30, state: 'ok', order: 'half' }],
  };
  await (await startService()).stop();
  const book = JSON.parse(pcTool('data', 'book.json'));
  pcTool('data-put', 'book.json', { input: JSON.stringify({ ...book, dataPlan: JSON.stringify(month) }) });
  pcTool('data-put', 'profile.sealed', { input: JSON.stringify(profile) });
  const service = await startService();
  const battery = { level: 0.42, charging: false, dischargingTime: 5400 };
  await onPage(pc, service, { battery }, async (rig) => {
    const { page } = rig;
    await page.waitForSelector('#home-order');
    await clean(page, 'home');
    assert.equal(await page.getAttribute('#home-telegraph', 'data-order'), 'half');
    assert.equal(await text(page, '#home-order-line'), 'Half ahead: the VPN is held to 1.0 Mbit/s each way.');
    assert.deepEqual(await page.$$eval('#home-order button[data-order]', (b) => b.map((n) => [n.textContent, n.getAttribute('aria-pressed')])),
      [['Slow ahead256 kbit/s', 'false'], ['Half ahead1.0 Mbit/s', 'true'], ['Full aheadno limit', 'false']]);

    // The dial follows the state's speed; with the VPN off the server's help is not named.
    const speed = serviceCall({ op: 'state' }).state.speed;
    assert.ok(speed);
    assert.equal(await text(page, '#home-speed-line'), speed.line);
    assert.equal(Number(await page.getAttribute('#home-dial g.needle', 'data-to')), 150 + 240 * speed.dial);
    assert.equal(await text(page, '#home-dial .dial-value'), speed.now);

    // A program's download moves the needle: the kernel tells of it until a tick counts it,
    // and the page draws the speed of the state that brought it.
    pc.run('Program Files\\Mozilla Firefox\\firefox.exe');
    const fox = pcTool('ps').split('\n').find((l) => l.includes('firefox.exe')).trim().split(/\s+/)[0];
    pcTool('traffic', 'start', fox, 'C:\\Program Files\\Mozilla Firefox\\firefox.exe');
    let drawn = null;
    for (let i = 0; i < 100 && !drawn; i += 1) {
      pcTool('traffic', 'recv', fox, '1500000', '93.184.216.34');
      drawn = await page.evaluate(async () => {
        const moving = (await Corvane.ask({ op: 'state' }, true)).state?.speed;
        if (!moving || moving.down <= 0) return null;
        return { moving, line: document.getElementById('home-speed-line').textContent,
          to: Number(document.querySelector('#home-dial g.needle').getAttribute('data-to')),
          value: document.querySelector('#home-dial .dial-value').textContent };
      });
    }
    assert.ok(drawn, 'no download was counted');
    assert.equal(drawn.line, drawn.moving.line);
    assert.match(drawn.line, / down, .* up\.$/);
    assert.equal(drawn.to, 150 + 240 * drawn.moving.dial);
    assert.ok(drawn.to > 150);
    assert.equal(drawn.value, drawn.moving.now);

    // The battery as the browser engine reports it, here and on Data use.
    assert.equal(await text(page, '#home-battery'), 'Battery42%On battery');
    await page.evaluate(() => Corvane.go('data'));
    assert.equal(await text(page, '[data-tile="Battery"]'), 'Battery42%On battery, about 1.5 hours left');
    await page.evaluate(() => Corvane.go('home'));

    // An order the VPN server does not take leaves the speed as it was. A click on the
    // telegraph's sector asks the server at once; the order buttons wait meanwhile.
    const asking = await page.evaluate(() => {
      document.querySelector('#home-telegraph [data-order="slow"]').dispatchEvent(new MouseEvent('click', { bubbles: true }));
      return [document.querySelector('#home-order [role="progressbar"]')?.getAttribute('aria-label'),
        Array.from(document.querySelectorAll('#home-order button[data-order]'), (b) => b.disabled)];
    });
    assert.deepEqual(asking, ['Asking the VPN server', [true, true, true]]);
    // The service tries a short-lived tunnel to the server first, which takes a while to give up.
    await page.waitForFunction(() => document.getElementById('toast').textContent !== '', null, { timeout: 120000 });
    assert.equal(await text(page, '#toast'), 'The VPN server could not be reached, so the speed stays as it was. Try again in a moment.');
    assert.deepEqual(sentOps(rig, 'order').map((r) => r.text), ['slow']);
    assert.equal(serviceCall({ op: 'state' }).state.dataPlan.order, 'half');
    assert.equal(await page.getAttribute('#home-telegraph', 'data-order'), 'half');
    assert.equal(await page.$('#home-order [role="progressbar"]'), null);
  });
});
