// Shows the desktop program's page in Chromium with the window's own start-up script and a
// bridge that forwards every request through the program's routing to the service on the
// stand-in PC (CORVANE_PC). The other bound functions are stand-ins whose answers a test sets
// and whose calls it can read. `storage` fills the page's local storage before it loads;
// `clock` installs Playwright's clock first and stops it, so only the test moves the page's time.
// `battery` ({ level, charging, dischargingTime }) is what the browser engine reports as this
// PC's battery; without it the page gets Chromium's own reading.
// `elsewhere` collects every request the page made for anything but itself, `errors` every
// uncaught error of its script.
//
//   const rig = await openPage();          // { page, calls, answers, elsewhere, errors, close() }
//   await rig.page.evaluate(() => qxAsk('{"op":"state"}'));
//   await rig.close();
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

// The page's address in the rig: an origin of its own, so local storage works as in the window.
export const pageAddress = 'https://app.corvane.test/';

const rigProgram = () => {
  const program = process.env.CORVANE_RIG;
  if (!program) throw new Error('CORVANE_RIG names the corvane-rig program');
  return program;
};

const chromiumPath = () => process.env.CORVANE_CHROMIUM || '/usr/bin/chromium';

export async function openPage({ answers = {}, storage = {}, clock = false, battery = null } = {}) {
  const program = rigProgram();
  const html = execFileSync(program, ['page']);
  const startup = execFileSync(program, ['startup'], { encoding: 'utf8' });

  const bridge = spawn(program, ['bridge'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--no-pings', '--disable-domain-reliability'],
  });
  const context = await browser.newContext();
  const page = await context.newPage();
  const calls = [];
  const elsewhere = [];
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  const stand = { qxRelease: false, qxAccount: 'standard', ...answers };

  // The page loads nothing but itself.
  await context.route('**/*', (route) => {
    if (route.request().url() === pageAddress) {
      return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html });
    }
    elsewhere.push(route.request().url());
    return route.abort();
  });
  await page.exposeFunction('qxSend', (id, text) => {
    calls.push(['qxSend', id, text]);
    // A request the page makes while the rig closes finds the bridge gone, as the window's would.
    if (!bridge.stdin.writableEnded) bridge.stdin.write(JSON.stringify([id, text]) + '\n');
    return null;
  });
  for (const name of ['qxRelease', 'qxPrivacy', 'qxAccount']) {
    await page.exposeFunction(name, () => {
      calls.push([name]);
      return stand[name] ?? null;
    });
  }
  await page.addInitScript({ content: startup });
  await page.addInitScript((items) => {
    if (sessionStorage.getItem('rig-filled')) return;
    sessionStorage.setItem('rig-filled', '1');
    for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
  }, storage);
  if (battery) {
    await page.addInitScript((reading) => {
      const manager = Object.assign(new EventTarget(), { chargingTime: Infinity, ...reading });
      navigator.getBattery = () => Promise.resolve(manager);
    }, battery);
  }
  if (clock) {
    // Time stands still from the start until the test moves it. The installed clock runs
    // until it is paused, so the pause is set far enough ahead for a loaded machine.
    const now = Date.now();
    await page.clock.install({ time: now });
    await page.clock.pauseAt(now + 10_000);
  }

  // Each line of the bridge is the window's own script call handing an answer to the page.
  const lines = createInterface({ input: bridge.stdout });
  lines.on('line', (script) => {
    page.evaluate(script).catch(() => {});
  });

  await page.goto(pageAddress);
  return {
    page,
    calls,
    answers: stand,
    elsewhere,
    errors,
    async close() {
      await browser.close();
      bridge.stdin.end();
      bridge.kill();
    },
  };
}

// The service program on the stand-in PC, started the way scripts/run starts it (CORVANE_PC_TOOL
// names corvane-pc, CORVANE_SVC the built service program), until it is stopped.
const serviceScript = new URL('./pc_service.sh', import.meta.url).pathname;

export async function startService() {
  const tool = process.env.CORVANE_PC_TOOL;
  const program = process.env.CORVANE_SVC;
  if (!tool || !program) throw new Error('CORVANE_PC_TOOL and CORVANE_SVC name corvane-pc and corvane-svc');
  execFileSync(serviceScript, ['start', tool, program], { stdio: 'inherit' });
  return {
    async stop() {
      execFileSync(serviceScript, ['stop', tool], { stdio: 'inherit' });
    },
  };
}

// What axe-core finds wrong with the page as it stands: one line per rule broken, naming the
// elements (empty when the page is clean).
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

export async function accessProblems(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource);
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  return found;
}
