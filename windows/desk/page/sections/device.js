// Device health: Windows' own figures for the processor, memory, graphics, battery and drives,
// read every 15 seconds while the page is shown and the window is visible, with trails of the
// last 12 readings and the findings that need the user.
(() => {
  const C = window.Corvane;
  const { el } = C;

  const readEvery = 15000;
  const trailLength = 12;
  let view = null;
  let error = '';
  let reading = false;
  let timer = 0;
  const trails = { cpu: [], mem: [], gpu: [] };

  const keep = (trail, value) => {
    trail.push(value);
    if (trail.length > trailLength) trail.shift();
  };

  async function read() {
    if (reading) return;
    reading = true;
    C.render();
    let answer = null;
    try {
      answer = await C.ask({ op: 'healthCheck' }, true);
    } finally {
      reading = false;
    }
    if (answer && answer.ok && answer.health) {
      view = answer.health;
      error = '';
      if (typeof view.cpu === 'number') keep(trails.cpu, view.cpu);
      if (view.memTotal > 0) keep(trails.mem, Math.round((view.memUsed * 100) / view.memTotal));
      const gpu = Array.isArray(view.gpus) ? view.gpus[0] : null;
      if (gpu && typeof gpu.load === 'number') keep(trails.gpu, gpu.load);
    } else {
      error = (answer && answer.words) || 'Windows did not answer the device health questions. Try again in a moment.';
    }
    C.render();
  }

  // Reads again every 15 seconds, only while this page is shown and the window is visible.
  function tick() {
    if (C.current() === 'device' && !document.hidden) read();
  }

  const percent = (n) => `${Math.round(Number(n) || 0)}%`;
  // A drive's sizes without the zeros of a whole number ("112 GB", not "112.00 GB").
  const driveSize = (bytes) => C.size(bytes).replace(/\.0+ /, ' ');

  const tile = (title, value, under) => el('div', { class: 'tile', 'data-tile': title },
    el('span', null, title), el('strong', null, value), under ? el('small', null, under) : null);
  const minutes = (m) => (m >= 60 ? `about ${Math.floor(m / 60)} h ${m % 60} min left` : `about ${m} min left`);

  function batteryTiles(b) {
    if (!b) return [tile('Battery', 'None', 'This PC runs on mains power')];
    let under = 'On battery';
    if (b.state === 'full') under = 'Full, on the charger';
    else if (b.state === 'charging') under = 'Charging';
    else if (typeof b.mins === 'number' && b.mins >= 0) under = `On battery, ${minutes(b.mins)}`;
    const tiles = [tile('Battery', percent(b.pct), under)];
    if (typeof b.holds === 'number') {
      tiles.push(tile('Battery wear', `${b.holds}%`, `of what it held when new${typeof b.cycles === 'number' ? `, ${b.cycles} charge cycles` : ''}`));
    } else if (typeof b.cycles === 'number') {
      tiles.push(tile('Charge cycles', String(b.cycles), null));
    }
    return tiles;
  }

  function tiles(v) {
    const gpus = Array.isArray(v.gpus) ? v.gpus : [];
    const gpu = gpus[0];
    return el('div', { class: 'tiles', id: 'device-tiles' },
      tile('Processor', typeof v.cpu === 'number' ? percent(v.cpu) : 'Not told', `${v.cpuName || ''}${v.cores ? `, ${v.cores} threads` : ''}`),
      v.memTotal > 0 ? tile('Memory', percent((v.memUsed * 100) / v.memTotal), `${C.size(v.memUsed)} of ${C.size(v.memTotal)}`) : null,
      gpu ? tile('Graphics card', typeof gpu.load === 'number' ? percent(gpu.load) : 'Not told',
        typeof gpu.load === 'number' ? gpu.name : `${gpu.name}. Windows does not count its load.`) : null,
      gpu && gpu.memTotal > 0 ? tile('Graphics memory', typeof gpu.memUsed === 'number' ? percent((gpu.memUsed * 100) / gpu.memTotal) : C.size(gpu.memTotal),
        typeof gpu.memUsed === 'number' ? `${C.size(gpu.memUsed)} of ${C.size(gpu.memTotal)}` : 'On the card') : null,
      batteryTiles(v.battery),
      tile('Temperature', typeof v.temp === 'number' ? `${Math.round(v.temp)} °C` : 'Not told', null),
      typeof v.upDays === 'number' && v.upDays >= 0 ? tile('Running since a restart', `${v.upDays} ${v.upDays === 1 ? 'day' : 'days'}`, null) : null);
  }

  function trail(id, title, values) {
    if (values.length < 2) return null;
    return el('div', { class: 'card trail', id },
      el('h2', null, title),
      el('div', { class: 'day-bars', role: 'img', 'aria-label': `${title}: ${values.map(percent).join(', ')}` },
        values.map((v) => el('div', { class: 'day' }, el('span', { class: 'fill', style: `height: ${Math.max(0, Math.min(100, v))}%` })))),
      el('p', { class: 'quiet' }, `${values.length} readings, 15 seconds apart; the newest is on the right.`));
  }

  function fixButton(fix) {
    const action = String(fix.do || '');
    if (action.startsWith('go:')) return el('button', { go: action.slice(3) }, fix.label);
    return el('button', { on: { click: () => C.ask({ op: 'openSettings', text: `health:${action.slice(action.indexOf(':') + 1)}` }) } }, fix.label);
  }

  function findings(v) {
    const list = Array.isArray(v.findings) ? v.findings : [];
    if (!list.length) {
      return el('div', { class: 'card', id: 'findings' }, el('h2', null, 'Nothing needs you right now'),
        el('p', null, `The processor, memory, drives, ${v.battery ? 'battery ' : ''}and graphics card are within their usual range.`));
    }
    return el('div', { class: 'card', id: 'findings' },
      el('h2', null, C.count(list.length, 'thing worth a look', 'things worth a look')),
      list.map((f) => el('div', { 'data-finding': f.id }, el('h3', null, f.title), el('p', null, f.words),
        el('div', { class: 'buttons' }, (Array.isArray(f.fix) ? f.fix : []).map(fixButton)))));
  }

  const top = (list, shown) => (Array.isArray(list) ? [...list] : []).sort((a, b) => b.v - a.v).slice(0, 5).map(shown);

  function draw(s) {
    if (!s.healthOK) return el('div', { class: 'card' }, el('p', null, 'This PC cannot read its device health.'));
    if (!view && error) {
      return el('div', { class: 'card' }, el('p', { class: 'note bad', id: 'device-error' }, error),
        el('div', { class: 'buttons' }, el('button', { id: 'device-again', on: { click: read } }, 'Try again')));
    }
    if (!view) return C.loading('Reading this PC. It takes a few seconds.');
    const v = view;
    const more = Array.isArray(v.gpus) ? v.gpus.slice(1) : [];
    return [
      findings(v),
      tiles(v),
      more.length ? el('p', { class: 'quiet' }, `Also here: ${more.map((g) => g.name).join(', ')}. Windows counts the load of all graphics cards together.`) : null,
      trail('trail-cpu', 'Processor load', trails.cpu),
      trail('trail-mem', 'Memory in use', trails.mem),
      trail('trail-gpu', 'Graphics card load', trails.gpu),
      el('div', { class: 'card' }, el('h2', null, 'Drives'),
        el('ul', { id: 'drives' }, (Array.isArray(v.disks) ? v.disks : []).map((d) => el('li', { class: 'row' },
          el('span', null, `${d.n} ${driveSize(d.free)} free of ${driveSize(d.size)}`),
          el('meter', { min: 0, max: Math.max(1, d.size), value: Math.max(0, d.size - d.free), 'aria-label': `${d.n} used` }))))),
      el('div', { class: 'cards' },
        el('div', { class: 'card' }, el('h2', null, 'Using the most memory'),
          el('ul', { id: 'top-mem' }, top(v.topMem, (p) => el('li', null, `${p.n}: ${C.size(p.v)}`)))),
        el('div', { class: 'card' }, el('h2', null, 'Working the processor hardest'),
          el('ul', { id: 'top-cpu' }, top(v.topCpu, (p) => el('li', null, `${String(p.n).split('#')[0]}: ${percent(p.v)}`))))),
      el('div', { class: 'card' },
        el('p', { id: 'device-when' }, `Last read at ${(C.instant(v.when) || new Date()).toLocaleTimeString()}. The page reads again every 15 seconds.`),
        el('p', { class: 'quiet' }, "These are Windows' own figures. The graphics card's temperature, and on many PCs the inside temperature, is not reported."),
        el('div', { class: 'buttons' },
          el('button', { id: 'device-read', on: { click: read }, disabled: reading }, reading ? 'Reading...' : 'Read again'),
          el('button', { on: { click: () => C.ask({ op: 'openSettings', text: 'health:taskmgr' }) } }, 'Open Task Manager'))),
    ];
  }

  C.page('device', {
    draw,
    opened() {
      clearInterval(timer);
      timer = setInterval(tick, readEvery);
      read();
    },
    closed() { clearInterval(timer); timer = 0; },
  });
})();
