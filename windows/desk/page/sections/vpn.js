// VPN and privacy: adding this PC from an invite, the VPN and local-network switches, this
// PC's link to the admin, the speed test with its dial, the month's VPN data, the servers and
// leaving the fleet.
(() => {
  const C = window.Corvane;
  const { el } = C;

  // What the user typed into the enrolment form: kept across drawings, emptied once added.
  const typed = { name: '', link: '' };
  let enrolling = false;
  let measuring = false;
  // The last speed test: its text and, when it could be drawn, the dial's values.
  let test = null;

  const mbit = (kbit) => (Number(kbit) / 1000).toFixed(1);

  // The dial's number: kbit/s below 1000, else Mbit/s with one decimal.
  C.speedLabel = (kbit) => {
    const n = Number(kbit) || 0;
    return n < 1000 ? `${Math.round(n)} kbit/s` : `${mbit(n)} Mbit/s`;
  };


  // ---- The speed dial ----------------------------------------------------------------------
  // An arc from 150 degrees over 240 (lower left over the top to lower right), by tens from
  // 1 kbit/s to 100 Mbit/s; f from 0 to 1 stands at 150 + 240 f degrees. The needle is the
  // download, the small ring the upload (none below 0); the needle glides from its last place.

  const { svg } = C;
  const angleOf = (f) => 150 + 240 * Math.min(1, Math.max(0, Number(f) || 0));
  const at = (degrees, r) => {
    const a = degrees * Math.PI / 180;
    return [(50 + r * Math.cos(a)).toFixed(2), (50 + r * Math.sin(a)).toFixed(2)];
  };
  const marks = ['1 k', '10 k', '100 k', '1 M', '10 M', '100 M'];
  const needleAt = new Map();

  // The speed itself is said once, under the dial, where it is read and never split.
  C.dial = (id, down, up, label) => {
    const [x0, y0] = at(150, 40);
    const [x1, y1] = at(30, 40);
    const ticks = [];
    marks.forEach((mark, i) => {
      const f = i / 5;
      const [ax, ay] = at(angleOf(f), 40);
      const [bx, by] = at(angleOf(f), 34);
      // Outside the arc, where the needle never passes over them.
      const [tx, ty] = at(angleOf(f), 49);
      ticks.push(svg('line', { x1: ax, y1: ay, x2: bx, y2: by, class: 'mark' }),
        svg('text', { x: tx, y: ty, class: 'mark-label', 'text-anchor': 'middle', 'dominant-baseline': 'middle' }, mark));
      if (i === 5) return;
      for (const small of [0.301, 0.699]) {
        const g = angleOf(f + small / 5);
        const [cx, cy] = at(g, 40);
        const [dx, dy] = at(g, 37);
        ticks.push(svg('line', { x1: cx, y1: cy, x2: dx, y2: dy, class: 'mark small' }));
      }
    });
    const from = needleAt.has(id) ? needleAt.get(id) : angleOf(0);
    const ring = Number(up) >= 0 ? svg('circle', { class: 'up', r: 3, cx: at(angleOf(up), 40)[0], cy: at(angleOf(up), 40)[1] }) : null;
    const picture = svg('svg', { viewBox: '-10 -5 120 85', class: 'dial', 'aria-hidden': 'true' },
      svg('path', { class: 'arc', d: `M ${x0} ${y0} A 40 40 0 1 1 ${x1} ${y1}`, fill: 'none' }),
      ticks, ring,
      svg('g', { class: 'needle', 'data-to': angleOf(down), 'data-dial': id, style: `transform: rotate(${from}deg)` },
        svg('line', { x1: 50, y1: 50, x2: 86, y2: 50 })),
      svg('circle', { class: 'hub', cx: 50, cy: 50, r: 3 }));
    return el('figure', { id, class: 'speed-dial', 'data-down': down, 'data-up': up },
      picture,
      el('figcaption', null,
        el('p', { class: 'dial-value' }, label),
        el('p', { class: 'quiet' }, 'The needle is the download. The small ring is the upload.'),
        el('p', { class: 'quiet' }, 'The dial goes by tens, from 1\u00a0kbit/s to 100\u00a0Mbit/s.')));
  };

  // ---- The speed order ---------------------------------------------------------------------
  // A ship's engine telegraph: SLOW, HALF and FULL, each with AHEAD under it, centred at 210,
  // 270 and 330 degrees; the lever stands on the order in force (full when none is known) and
  // glides to a new one as the dial's needle does. A click on a sector calls pick(order).

  const orderAt = { slow: 210, half: 270, full: 330 };

  C.telegraph = (id, order, pick) => {
    const inForce = Object.hasOwn(orderAt, order) ? order : 'full';
    const to = orderAt[inForce];
    const from = needleAt.has(id) ? needleAt.get(id) : to;
    const sectors = Object.entries(orderAt).map(([name, centre]) => {
      const [x0, y0] = at(centre - 30, 46);
      const [x1, y1] = at(centre + 30, 46);
      const [wx, wy] = at(centre, 36);
      const [ax, ay] = at(centre, 28);
      return svg('g', { class: name === inForce ? 'sector on' : 'sector', 'data-order': name, on: { click: () => pick(name) } },
        svg('path', { d: `M 50 50 L ${x0} ${y0} A 46 46 0 0 1 ${x1} ${y1} Z` }),
        svg('text', { x: wx, y: wy, 'text-anchor': 'middle', 'dominant-baseline': 'middle', class: 'order-word' }, name.toUpperCase()),
        svg('text', { x: ax, y: ay, 'text-anchor': 'middle', 'dominant-baseline': 'middle', class: 'order-ahead' }, 'AHEAD'));
    });
    return svg('svg', { viewBox: '0 0 100 54', class: 'telegraph', id, 'data-order': inForce, 'aria-hidden': 'true' }, sectors,
      svg('g', { class: 'needle', 'data-to': to, 'data-dial': id, style: `transform: rotate(${from}deg)` },
        svg('line', { x1: 50, y1: 50, x2: 90, y2: 50 })),
      svg('circle', { class: 'hub', cx: 50, cy: 50, r: 3 }));
  };

  // Moves every needle of `root` to its place (at once with reduced motion: the style sheet
  // leaves out the glide).
  C.moveDials = (root) => {
    for (const needle of root.querySelectorAll('g.needle')) {
      const to = Number(needle.getAttribute('data-to'));
      needleAt.set(needle.getAttribute('data-dial'), to);
      requestAnimationFrame(() => { needle.style.transform = `rotate(${to}deg)`; });
    }
  };

  async function enrol() {
    if (enrolling) return;
    enrolling = true;
    C.render();
    try {
      const answer = await C.act({ op: 'enrol', text: typed.link.trim(), name: typed.name.trim() });
      if (answer && answer.ok) { typed.link = ''; typed.name = ''; }
    } finally {
      enrolling = false;
      C.render();
    }
  }

  function enrolForm() {
    return el('div', { class: 'card' },
      el('h2', null, 'Add this PC'),
      el('p', null, 'The VPN is optional; the firewall works without it.'),
      el('label', { for: 'enrol-name' }, 'Name for this PC'),
      el('input', { id: 'enrol-name', type: 'text', maxlength: 40, placeholder: 'Office PC 1', value: typed.name,
        on: { input(event, node) { typed.name = node.value; } } }),
      el('p', null, 'The admin makes a one-time invite for this PC on the admin phone (Settings and help, Fleet, Add a device) and sends you the link.'),
      el('label', { for: 'enrol-link' }, 'Invite link'),
      el('input', { id: 'enrol-link', type: 'text', placeholder: 'corvane://enrol#...', value: typed.link,
        on: { input(event, node) { typed.link = node.value; } } }),
      el('p', { class: 'quiet' }, 'By adding this PC you agree that the admin can see its name, whether protection and the VPN are on, the version, and the names of new programs that were blocked. The admin cannot see what you browse or type.'),
      el('div', { class: 'buttons' },
        el('button', { id: 'enrol', class: 'main', busy: true, disabled: enrolling, on: { click: enrol } },
          enrolling ? 'Adding this PC...' : 'Add this PC')));
  }

  async function speedTest() {
    if (measuring) return;
    measuring = true;
    test = null;
    C.render();
    let answer = null;
    try {
      answer = await C.act({ op: 'speed' });
    } finally {
      measuring = false;
    }
    test = speedResult(answer);
    C.render();
  }

  function speedResult(answer) {
    if (!answer) return null;
    let result = null;
    try { result = JSON.parse(answer.speed); } catch { result = null; }
    if (!result || !result.ok) return answer.words ? null : { text: 'The test could not finish.' };
    const text = `Delay ${result.ms} ms. Down ${mbit(result.down_kbit)} Mbit/s, up ${mbit(result.up_kbit)} Mbit/s. The test used ${C.size(result.bytes)}.`;
    const dials = Array.isArray(answer.dials) && answer.dials.length === 2 ? answer.dials : null;
    return { text, dials, label: C.speedLabel(result.down_kbit) };
  }

  function thisPc(s) {
    return el('div', { class: 'card' },
      el('h2', null, 'This PC'),
      el('p', { id: 'vpn-device' }, s.device || '', s.admin ? ' (admin)' : ''),
      el('p', null, `Last answer from the server: ${C.when(s.handshake)}, ${C.size(s.rx)} received and ${C.size(s.tx)} sent since the tunnel came up.`),
      el('p', null, `Last exchange with the admin: ${C.when(s.synced)}. Rules version ${s.profile ? s.profile : 'none yet'}.`),
      el('div', { class: 'buttons' },
        el('button', { id: 'vpn-sync', send: { op: 'sync' } }, 'Sync with the admin now'),
        s.connected ? el('button', { id: 'vpn-speed', busy: true, on: { click: speedTest } }, 'Speed test (about 1 MB)') : null),
      measuring ? C.loading('Measuring...') : null,
      test ? el('div', { id: 'speed-result' },
        test.dials ? C.dial('speed-dial', test.dials[0], test.dials[1], test.label) : null,
        el('p', { id: 'speed-text' }, test.text)) : null);
  }

  function plan(s) {
    const p = s.dataPlan;
    if (!p || !p.known) return null;
    return el('div', { class: 'card' },
      el('h2', null, 'VPN data this month'),
      p.limit > 0 ? el('meter', { id: 'plan-meter', min: 0, max: p.limit, value: Math.min(p.used, p.limit), 'aria-label': 'VPN data this month' }) : null,
      el('p', { id: 'plan-line' }, p.line || ''),
      el('button', { class: 'link', on: { click: () => C.privacy() } }, 'What the server keeps to count this (privacy policy)'));
  }

  function servers(s) {
    const list = Array.isArray(s.servers) ? s.servers : [];
    if (list.length < 2) return null;
    return el('div', { class: 'card' },
      el('h2', null, 'Server'),
      el('ul', { id: 'servers' }, list.map((address, i) => el('li', { class: 'row', 'data-server': address },
        el('span', null, i === 0 ? 'Main server' : 'Spare server'), ' ', el('span', null, address), ' ',
        address === s.server
          ? C.tag('In use', 'good')
          : el('button', { 'data-use': address, send: { op: 'server', text: address } }, 'Use this server')))));
  }

  async function leave() {
    if (!(await C.sure("Remove this PC's VPN profile?", 'To use the VPN again the admin must make a new invite.', 'Remove profile'))) return;
    C.gated({ op: 'leave' });
  }

  function enrolled(s) {
    const edit = s.canEdit !== false;
    const through = s.localNet ? ', except what is meant for the local network (below)' : '';
    return [
      el('div', { class: 'card' },
        el('h2', null, 'Use the VPN'),
        C.vpnSays(s, 'vpn-line'),
        el('div', { class: 'row' }, el('span', null, 'VPN'), C.toggle('VPN', s.vpnOn, { op: 'vpn', on: !s.vpnOn })),
        el('p', { class: 'quiet' }, `While the VPN is on every allowed program goes through it and nothing goes around it${through}. A PC has no direct route for single programs.`),
        s.vpnOn && !s.connected ? el('p', { class: 'note warning', id: 'vpn-portal' }, "A Wi-Fi that first shows a sign-in page (a hotel, a port, the ship's voucher page) cannot show it while the VPN is on. Switch the VPN off, sign in on that page, then switch the VPN on again.") : null),
      el('div', { class: 'card' },
        el('h2', null, 'Local network beside the VPN ',
          C.tag(s.localNet ? 'Reachable' : 'Closed while the VPN is on', s.localNet ? 'warning' : 'good')),
        el('p', null, s.localNet
          ? 'Devices on the local network, addresses such as 192.168.x.x and 10.x.x.x, are reached directly; everything else still goes through the VPN. Leave this off on a Wi-Fi you do not know.'
          : 'With the VPN on nothing but the VPN is reached, so a printer or a shared folder does not answer.'),
        edit ? el('div', { class: 'row' }, el('span', null, 'Reach the local network'), C.toggle('Local network beside the VPN', s.localNet, { op: 'localNet', on: !s.localNet })) : null),
      thisPc(s),
      plan(s),
      servers(s),
      el('div', { class: 'card' },
        el('h2', null, "Remove this PC's VPN profile"),
        el('div', { class: 'buttons' }, el('button', { id: 'vpn-leave', busy: true, on: { click: leave } }, 'Remove profile'))),
    ];
  }

  C.page('vpn', {
    draw: (s) => (s.enrolled ? enrolled(s) : enrolForm()),
    drawn: (root) => C.moveDials(root),
  });
})();
