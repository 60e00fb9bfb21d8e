// The VPN, At sea, Data use, Settings and Help pages in Chromium against the service on a fresh
// stand-in PC: adding a PC from an invite that does not hold, then a PC with a profile of two
// servers switching the VPN, the local network and the server and leaving the fleet; At sea
// with its list; the settings of a build without updates; the manual and short answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startService } from './rig.mjs';
import { clean, freshPc, onPage, pcTool, sentOps, serviceCall, text, texts } from './stand.mjs';

const state = () => serviceCall({ op: 'state' }).state;

async function open(page, name) {
  await page.evaluate((n) => Corvane.go(n), name);
  await clean(page, name);
}

// Presses the switch named `label` and waits until the service's answer is drawn.
async function flip(page, label) {
  const before = await page.getAttribute(`button[role="switch"][aria-label="${label}"]`, 'aria-checked');
  await page.click(`button[role="switch"][aria-label="${label}"]`);
  await page.waitForFunction(([l, b]) => document.querySelector(`button[role="switch"][aria-label="${l}"]`)?.getAttribute('aria-checked') !== b, [label, before]);
}

test('a PC without a profile: the invite form, At sea, Data use, Settings and Help', async () => {
  const pc = freshPc();
  const service = await startService();
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    await open(page, 'vpn');
    assert.equal(await page.$('button[role="switch"][aria-label="VPN"]'), null);
    await page.fill('#enrol-name', 'Galley PC');
    await page.fill('#enrol-link', 'corvane://enrol#not-an-invite');
    await page.click('#enrol');
    await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
    assert.equal(sentOps(rig, 'enrol').at(-1).name, 'Galley PC');
    // The service's sentence shows; the typed link and name stay for another try.
    assert.equal(await page.inputValue('#enrol-name'), 'Galley PC');
    assert.equal(await page.inputValue('#enrol-link'), 'corvane://enrol#not-an-invite');
    assert.equal(await text(page, '#enrol'), 'Add this PC');
    assert.equal(state().enrolled, false);

    await open(page, 'sea');
    await flip(page, 'At sea mode');
    await flip(page, 'Social media on the At sea list');
    const sea = state();
    assert.equal(sea.atSea, true);
    assert.deepEqual(sea.groups.filter((g) => g.sea).map((g) => g.id), ['social']);
    assert.match(await text(page, '#page h2'), /On$/);

    // Data use: the PC's kernel tells of a program's traffic; the page shows it counted.
    pc.run('Program Files\\Mozilla Firefox\\firefox.exe');
    const fox = pcTool('ps').split('\n').find((l) => l.includes('firefox.exe')).trim().split(/\s+/)[0];
    pcTool('traffic', 'start', fox, 'C:\\Program Files\\Mozilla Firefox\\firefox.exe');
    pcTool('traffic', 'recv', fox, '1500000', '93.184.216.34');
    await open(page, 'data');
    await page.waitForFunction(() => document.getElementById('page').textContent.includes('firefox.exe'), null, { timeout: 20000 });
    assert.doesNotMatch(await text(page, '#page'), /Nothing counted yet/);
    assert.equal(state().data.rows.find((r) => r.name === 'firefox.exe').day, 1500000);
    // The report's cells: a formula is kept as text, quotes and commas are quoted.
    const report = await page.evaluate(() => Corvane.usageReport({
      rows: [{ name: '=cmd', group: 'games', day: 1048576, week: 2097152, month: 3145728 },
             { name: 'Say "hi", all', group: '', day: 0, week: 0, month: 1048576 },
             { name: 'Idle', group: 'work', day: 0, week: 0, month: 0 }],
      month: [1048576, 3145728],
    }, new Date(2026, 2, 1)));
    assert.equal(report, [
      'Program,Group,Today MB,7 days MB,30 days MB',
      "'=cmd,Games,1.00,2.00,3.00",
      '"Say ""hi"", all",Other,0.00,0.00,1.00',
      'Total,,1.00,2.00,4.00',
      '',
      'Date,All programs MB',
      '2026-02-28,1.00',
      '2026-03-01,3.00',
      ''].join('\r\n'));
    assert.deepEqual(await page.evaluate(() => [850, 12500, 999.6].map(Corvane.speedLabel)),
      ['850 kbit/s', '12.5 Mbit/s', '1000 kbit/s']);

    await open(page, 'more');
    assert.equal(await text(page, '#update-line'), `Installed: ${state().version}. This build cannot check for updates.`);
    assert.equal(await page.$('#update-check'), null);
    assert.equal(await page.$('button[aria-label="Update by itself at night"]'), null);
    assert.equal(await text(page, '#admin-sees'), 'Nothing. This PC has not been added to a fleet.');
    await page.click('button[data-scale="120"]');
    assert.equal(await page.evaluate(() => localStorage.getItem('scale')), '120');
    assert.equal(await page.getAttribute('button[data-scale="120"]', 'aria-pressed'), 'true');

    await open(page, 'help');
    assert.ok((await texts(page, '#manual details summary')).includes('At sea mode'));
    assert.equal((await texts(page, '#answers details')).length, 16);
    assert.equal(await page.$('#stuck'), null);
    // Drawn once: an answer opened stays open through the poll.
    await page.click('#answers details summary');
    await page.evaluate(() => Corvane.ask({ op: 'state' }, true));
    assert.equal(await page.evaluate(() => document.querySelector('#answers details').open), true);
  });
});

test('a PC with two servers: the VPN, the local network, the server and leaving', async () => {
  const pc = freshPc();
  const profile = {
    privateKey: 'yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=', addresses: ['10.8.0.2/32'], dns: ['10.8.0.1'], mtu: 1420,
    serverPublicKey: 'HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=', endpoint: '203.0.113.1:51820',
    endpoints: ['203.0.113.1:51820', '198.51.100.7:51820'], keepalive: 25, name: 'Deck <b>PC</b>', admin: true,
  };
  // The service makes its data folder on its first start; the profile goes in while it is stopped.
  await (await startService()).stop();
  pcTool('data-put', 'profile.sealed', { input: JSON.stringify(profile) });
  const service = await startService();
  await onPage(pc, service, {}, async (rig) => {
    const { page } = rig;
    await open(page, 'vpn');
    assert.equal(await text(page, '#vpn-device'), 'Deck <b>PC</b> (admin)');
    assert.deepEqual(await texts(page, '#servers li'),
      ['Main server 203.0.113.1:51820 In use', 'Spare server 198.51.100.7:51820 Use this server']);

    // The VPN page and the Health check say the VPN in the one line of the Health check.
    const lines = async () => {
      const here = await text(page, '#vpn-line');
      await page.evaluate(() => Corvane.go('home'));
      const home = await text(page, '#home-vpn-line');
      await page.evaluate(() => Corvane.go('vpn'));
      return [here, home];
    };
    assert.deepEqual(await lines(), Array(2).fill('Off. Programs connect directly.'));
    await flip(page, 'VPN');
    assert.equal(state().vpnOn, true);
    assert.deepEqual(await lines(), Array(2).fill(state().connected ? 'Connected. Nothing a program on this PC sends leaves outside the tunnel.'
      : 'Connecting. Until it connects, nothing can leave this PC.'));
    // One dot beside the words: a drawn circle with nothing written in it.
    for (const where of ['vpn', 'home']) {
      await page.evaluate((n) => Corvane.go(n), where);
      const dots = await page.$$eval(`#${where === 'vpn' ? '' : 'home-'}vpn-line .dot`, (d) => d.map((n) => [n.textContent, n.getBoundingClientRect().width > 4]));
      assert.deepEqual(dots, [['', true]], where);
    }
    await page.evaluate(() => Corvane.go('vpn'));
    await flip(page, 'Local network beside the VPN');
    assert.equal(state().localNet, true);
    assert.match(await page.textContent('#page'), /Reachable/);

    await page.click('button[data-use="198.51.100.7:51820"]');
    await page.waitForFunction(() => !document.querySelector('button[data-use="198.51.100.7:51820"]'));
    assert.equal(state().server, '198.51.100.7:51820');

    await open(page, 'more');
    assert.match(await text(page, '#admin-sees'), /^This PC's name/);

    await open(page, 'vpn');
    await page.click('#vpn-leave');
    await page.waitForSelector('#sure[open]');
    assert.equal(await text(page, '#sure-title'), "Remove this PC's VPN profile?");
    await page.click('#sure-yes');
    await page.waitForSelector('#enrol-link');
    assert.equal(state().enrolled, false);
  });
});
