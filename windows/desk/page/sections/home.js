// Health check (home) and Stopped connections (log): protection in one look, with one button
// per thing that needs the user, and the firewall's log of stopped connections. Both are drawn
// from the service's state alone.
(() => {
  const { el, size, notes } = Corvane;

  const plural = Corvane.count;
  const list = (x) => (Array.isArray(x) ? x : []);
  const firewallOff = (s) => Boolean(s.firewallOff) && !s.blockAll;
  const wallFallback = 'The firewall rules could not be set.';

  // What needs the user: [text, button or null], in the order they are shown.
  function needs(s) {
    const out = [];
    const button = (label, attrs) => el('button', attrs, label);
    if (s.vpnError) out.push([Corvane.fault(s.vpnError, 'The VPN has a problem.'), button('Open', { go: 'vpn' })]);
    if (s.stopsError) {
      out.push([Corvane.fault(s.stopsError, 'Windows does not report stopped connections.',
        '. Programs you allowed still work. A new program is not listed under New programs until this works again; restart the PC, and tell us if it stays.'), null]);
    }
    const held = list(s.holds && s.holds.kinds).filter((k) => k.remind);
    if (held.length) {
      out.push([held.map((k) => k.name).join(', ') + ': updates held for ' + Math.max(...held.map((k) => Number(k.days) || 0))
        + ' days. Updates close security holes, so let them through when you next have a good link.', button('Open Updates', { go: 'updates' })]);
    }
    if (firewallOff(s)) out.push(['The firewall is off, so none of your rules is in use.', button('Switch it on', { send: { op: 'firewall', on: true } })]);
    const stuck = list(s.stuck);
    if (stuck.length && !firewallOff(s)) {
      out.push([stuck.join(', ') + (stuck.length === 1 ? ' is' : ' are') + ' allowed on your list, but still being stopped. This is a fault in Corvane, not something you set. Switching the firewall off below lets everything through until it is fixed.',
        button('See the log', { go: 'log' })]);
    }
    const waiting = list(s.new).length;
    if (waiting) {
      out.push([plural(waiting, 'new program is', 'new programs are') + ' blocked and waiting for your answer', button('Review', { go: 'new' })]);
    }
    if (s.update && s.update.state === 'available') out.push(['Corvane ' + (s.update.name || '') + ' is ready to install.', button('Update', { go: 'more' })]);
    if (s.sitesError && s.study) out.push([Corvane.fault(s.sitesError, 'The websites that rest could not be set.'), button('Open', { go: 'study' })]);
    // While book.json cannot be read, the note says why and the button is the user's choice of
    // the starting rules: the VPN stays as it is (off on a PC that cannot switch it on). Once
    // Corvane started again from them, the user looks the rules through.
    if (s.bookNote && s.bookUnreadable) {
      out.push([s.bookNote, button('Start again with the starting rules', { id: 'home-start-again', send: { op: 'vpn', on: Boolean(s.vpnOn && s.enrolled) } })]);
    } else if (s.bookNote) {
      out.push([s.bookNote + ' Look through your groups and programs once.', button('Check the rules', { go: 'programs' })]);
    }
    const safety = Corvane.safetyView ? Corvane.safetyView() : null;
    const look = safety ? Number(safety.look) || 0 : 0;
    if (look > 0) {
      out.push(['PC safety: ' + plural(look, 'thing', 'things') + " to look at in Windows' own protection", button('Open', { go: 'safety' })]);
    }
    return out;
  }

  // 50 for working protection with the saved rules in use, 20 with nothing waiting, 15 with no update to install,
  // 15 without a VPN fault. While book.json cannot be read the rules in use are a copy or a stand-in.
  function score(s) {
    const parts = [
      ['Protection is on with your saved rules', 50, !s.wallError && !firewallOff(s) && !s.bookUnreadable],
      ['No program is waiting', 20, list(s.new).length === 0],
      ['No update is waiting to install', 15, !(s.update && s.update.state === 'available')],
      ['The VPN has no fault', 15, !s.vpnError],
    ];
    return { parts, total: parts.reduce((t, [, n, got]) => t + (got ? n : 0), 0) };
  }

  function heading(s, lines) {
    if (s.blockAll) return 'Everything is blocked';
    if (s.wallError) return 'Protection has a problem';
    if (firewallOff(s)) return 'The firewall is off';
    if (lines) return 'Protected, ' + plural(lines, 'thing', 'things') + ' to look at';
    return 'Protected. Nothing needs you.';
  }

  function subline(s) {
    if (s.blockAll) return 'No program can use the network until you turn this off.';
    if (s.wallError) return Corvane.fault(s.wallError, wallFallback);
    if (firewallOff(s)) return 'Every program may use the network. Your rules are kept and apply again when you switch the firewall on.';
    if (s.learnUntil) return (s.welcome ? 'Getting to know this PC until ' : 'Learning until ') + s.learnUntil + ': no new program is stopped. What you blocked stays blocked.';
    return 'Only the programs you allowed can use the network.';
  }

  function banners(s) {
    const out = [];
    const banner = (words, ...buttons) => el('div', { class: 'note' }, el('p', null, words), el('div', { class: 'buttons' }, buttons));
    const updated = Corvane.updated();
    if (updated) {
      out.push(banner('Corvane was updated to ' + updated + '.',
        el('button', { id: 'home-news', on: { click: () => { Corvane.markSeen(); Corvane.go('help'); } } }, 'See what is new'),
        el('button', { id: 'home-news-close', on: { click: () => { Corvane.markSeen(); Corvane.render(); } } }, 'Close')));
    }
    if (s.quietUntil) {
      const why = s.quiet && s.quiet.why ? ' "' + s.quiet.why + '"' : '';
      out.push(banner(((s.quiet && s.quiet.name) || 'Quiet hours') + ' until ' + s.quietUntil + '. The chosen programs and websites are resting.' + why, el('button', { go: 'quiet' }, 'Open')));
    }
    if (s.studyUntil) {
      const why = s.study && s.study.why ? ' "' + s.study.why + '"' : '';
      out.push(banner(((s.study && s.study.name) || 'Study time') + ' until ' + s.studyUntil + '. The chosen websites and programs are resting.' + why,
        s.breaksLeft > 0 ? el('button', { send: { op: 'studyBreak' } }, 'Take a break') : null, el('button', { go: 'study' }, 'Open')));
    }
    if (s.pausedUntil) {
      out.push(banner('Paused until ' + s.pausedUntil + '. Every program may use the network until then. Protection comes back by itself.',
        el('button', { send: { op: 'pause' } }, 'End the pause now')));
    }
    if (s.welcome) {
      out.push(banner('First day: your internet works as before. Until ' + s.learnUntil + ' no new program is stopped: each one that runs or goes online joins the list by itself. After that, a new program waits for your answer.',
        el('button', { go: 'programs' }, 'See the programs'), s.canEdit ? el('button', { send: { op: 'learn', on: false } }, 'End the first day now') : null));
    } else if (s.learnUntil) {
      out.push(banner('Learning until ' + s.learnUntil + '. Programs that go online join the list by themselves.', el('button', { go: 'programs' }, 'Open')));
    }
    if (s.breakUntil) {
      out.push(banner('Break until ' + s.breakUntil + '. Then ' + ((s.study && s.study.name) || 'Study time') + ' carries on.', el('button', { go: 'study' }, 'Open')));
    }
    return out;
  }

  // The speed right now and the VPN server's speed order, beside the VPN card.
  let ordering = false;

  async function order(name) {
    if (ordering || Corvane.busy()) return;
    ordering = true;
    Corvane.render();
    try {
      await Corvane.gated({ op: 'order', text: name });
    } finally {
      ordering = false;
      Corvane.render();
    }
  }

  function speedCard(s) {
    if (!s.speed) return null;
    const helped = s.vpnOn && s.dataPlan && s.dataPlan.helped ? " The server's help for slow links is on." : '';
    return el('div', { class: 'card', id: 'home-speed' },
      el('h2', null, 'Speed right now'),
      Corvane.dial('home-dial', s.speed.dial, s.speed.dialUp, s.speed.now),
      el('p', { id: 'home-speed-line' }, s.speed.line + helped));
  }

  function orderCard(s) {
    const plan = s.dataPlan;
    if (!s.enrolled || !plan || !plan.known) return null;
    if (!plan.order) {
      return el('div', { class: 'card', id: 'home-order' }, el('h2', null, 'VPN speed'),
        el('p', null, "This VPN server does not have the speed control yet. It comes with the server's next update."));
    }
    const choices = [['slow', 'Slow ahead', plan.slowAhead], ['half', 'Half ahead', plan.halfAhead], ['full', 'Full ahead', 'no limit']];
    return el('div', { class: 'card', id: 'home-order' },
      el('h2', null, 'VPN speed'),
      Corvane.telegraph('home-telegraph', plan.order, order),
      el('p', { id: 'home-order-line' }, plan.orderLine),
      el('div', { class: 'buttons' }, choices.map(([name, label, under]) =>
        el('button', { 'data-order': name, busy: true, 'aria-pressed': name === plan.order ? 'true' : 'false', on: { click: () => order(name) } },
          label, el('small', { class: 'order-under' }, under)))),
      ordering ? el('div', { class: 'moving', role: 'progressbar', 'aria-label': 'Asking the VPN server' }, el('span', null)) : null,
      ordering ? el('p', { class: 'quiet' }, 'Asking the VPN server') : null,
      el('p', { class: 'quiet' }, 'The VPN server holds this PC to the chosen speed each way. A slower order saves data and leaves room for others on the same link.'));
  }

  function cards(s) {
    const off = firewallOff(s);
    const programs = list(s.programs);
    const allowed = programs.filter((p) => p.allowed).length;
    const logLines = list(s.log);
    const pauseOff = s.blockAll || !s.canEdit;
    return el('div', { class: 'cards', id: 'home-cards' },
      el('div', { class: 'card', id: 'home-firewall' },
        el('h2', null, 'Firewall'),
        s.wallError && !off
          ? el('p', { class: 'bad', id: 'home-firewall-state' }, 'On, but its rules are not in force. The problem is named above.')
          : el('p', { id: 'home-firewall-state' }, s.blockAll ? 'Everything is blocked.' : off ? 'Off.' : 'On.'),
        Corvane.toggle('Firewall', !off, { op: 'firewall', on: off }, !off && !s.canEdit),
        s.canEdit ? null : el('p', { class: 'quiet' }, 'On this PC the admin keeps this switch.')),
      el('div', { class: 'card', id: 'home-vpn' },
        el('h2', null, 'VPN'),
        Corvane.vpnSays(s, 'home-vpn-line'),
        Corvane.toggle('VPN', s.vpnOn, { op: 'vpn', on: !s.vpnOn }, !s.enrolled),
        s.enrolled ? null : el('button', { go: 'vpn' }, 'Add this PC')),
      speedCard(s),
      orderCard(s),
      el('div', { class: 'card', id: 'home-sea' },
        el('h2', null, 'At sea mode'),
        el('p', null, s.atSea ? 'On.' : 'Off.'),
        Corvane.toggle('At sea mode', s.atSea, { op: 'sea', on: !s.atSea }, false)),
      el('div', { class: 'card', id: 'home-pause' },
        el('h2', null, 'Pause for a few minutes'),
        s.pausedUntil
          ? el('button', { send: { op: 'pause' } }, 'End the pause now')
          : el('div', { class: 'buttons' },
            el('button', { send: { op: 'pause', on: true, after: 5 }, disabled: pauseOff }, '5 minutes'),
            el('button', { send: { op: 'pause', on: true, after: 15 }, disabled: pauseOff }, '15 minutes'))),
      el('div', { class: 'card', id: 'home-programs' },
        el('h2', null, 'Programs'),
        el('p', null, allowed + ' allowed, ' + (programs.length - allowed) + ' blocked, ' + list(s.new).length + ' waiting'),
        el('button', { go: 'programs' }, 'Open the list')),
      el('div', { class: 'card', id: 'home-blocked' },
        el('h2', null, 'Blocked connections'),
        logLines.length
          ? el('p', null, logLines.length + ' since Corvane started. Newest: ' + logLines[0].name)
          : el('p', null, 'None since Corvane started.'),
        el('button', { go: 'log' }, 'Open the log')));
  }

  // The browser engine's own battery reading.
  function batteryTile() {
    const b = Corvane.battery();
    return el('div', { id: 'home-battery' }, el('h3', null, 'Battery'),
      el('p', null, b ? Math.round(b.level * 100) + '%' : 'Not known'),
      el('p', { class: 'quiet' }, b ? (b.charging ? 'Charging' : 'On battery') : 'This PC does not report a battery'));
  }

  function glance(s) {
    const data = s.data;
    if (!data || !data.on) return null;
    const rows = list(data.rows);
    const weekValues = list(data.week);
    const today = rows.reduce((t, r) => t + (Number(r.day) || 0), 0);
    const yesterday = Number(weekValues[5]) || 0;
    const now = rows.reduce((t, r) => t + (Number(r.now) || 0), 0) / 10;
    const top = Math.max(1, ...weekValues.map(Number));
    const names = weekValues.map((_, i) => new Date(Date.now() - (weekValues.length - 1 - i) * 86400000).toLocaleDateString(undefined, { weekday: 'short' }));
    return el('div', { class: 'card', id: 'home-glance' },
      el('h2', null, 'Today at a glance'),
      el('div', { class: 'cards' },
        el('div', null, el('h3', null, 'Data today'), el('p', null, size(today)), el('p', { class: 'quiet' }, yesterday ? 'Yesterday ' + size(yesterday) : 'Counted since midnight')),
        el('div', null, el('h3', null, 'Programs online'), el('p', null, String(rows.filter((r) => r.day > 0).length))),
        el('div', null, el('h3', null, 'Right now'), el('p', null, now > 0 ? size(now) + '/s' : 'Quiet')),
        batteryTile()),
      Corvane.meters(weekValues.map((v, i) => ({ label: names[i], value: v, max: top, text: size(v) })), { id: 'home-week' }),
      el('h3', null, 'Most data today'),
      el('ul', null, [...rows].sort((a, b) => b.day - a.day).slice(0, 3).map((r) => el('li', null, r.name, ' ', size(r.day)))),
      el('button', { go: 'data' }, 'See everything on Data use'));
  }

  Corvane.page('home', {
    draw(s) {
      const lines = needs(s);
      const { parts, total } = score(s);
      const off = firewallOff(s);
      return [
        s.canEdit && !(s.lock && s.lock.set)
          ? el('div', { class: 'note', id: 'home-pin' }, el('p', null, notes.pin), el('button', { go: 'pin' }, 'Set a PIN')) : null,
        el('div', { class: 'card', id: 'home-head' },
          el('div', { class: 'row' },
            el('div', { class: 'home-score', role: 'img', 'aria-label': 'Score ' + total + ' of 100', 'data-score': total, style: '--score:' + total },
              el('span', { 'aria-hidden': 'true' }, String(total))),
            el('div', null,
              el('h2', { id: 'home-heading' }, heading(s, lines.length)),
              el('p', { id: 'home-sub', class: s.wallError ? 'note bad' : null, role: s.wallError ? 'alert' : null }, subline(s)))),
          el('div', { class: 'buttons' },
            off ? el('button', { class: 'main', send: { op: 'firewall', on: true } }, 'Switch the firewall on') : null,
            el('button', { id: 'home-check', busy: true, on: { click: async () => { const a = await Corvane.act({ op: 'state' }); if (a && a.ok !== false) Corvane.toast('Checked just now.'); } } }, 'Check now'),
            el('button', { id: 'home-block', send: { op: 'blockAll', on: !s.blockAll } }, s.blockAll ? 'Back to my rules' : 'Block everything now'))),
        banners(s),
        el('div', { class: 'card', id: 'home-needs' },
          lines.length
            ? el('ul', null, lines.map(([text, button]) => el('li', { class: 'row' }, el('span', null, text), button)))
            : el('p', null, 'Nothing needs you right now. ', Corvane.tag('Good', 'good'))),
        el('details', { class: 'card', id: 'home-score-how' },
          el('summary', null, 'How the score is made'),
          el('ul', null, parts.map(([what, n, got]) => el('li', null, what + ': ' + (got ? n : 0) + ' of ' + n))),
          el('p', null, 'This PC: ' + total + ' of 100.'),
          el('p', { class: 'quiet' }, "The score is about Corvane only. Windows' own protection is on the PC safety page. A high score does not mean a PC cannot be attacked.")),
        cards(s),
        glance(s),
      ];
    },
    drawn: (root) => Corvane.moveDials(root),
  });

  // ---- Stopped connections ------------------------------------------------------------------

  let search = '';

  const timeOf = (t) => {
    const date = typeof t === 'number' ? new Date(t * 1000) : new Date(t);
    return Number.isNaN(date.getTime()) ? String(t) : date.toLocaleTimeString();
  };

  Corvane.page('log', {
    draw(s) {
      const lines = list(s.log);
      if (!lines.length) return el('p', { class: 'note' }, 'Nothing was blocked since Corvane started.');
      const counts = new Map();
      for (const line of lines) counts.set(line.name, (counts.get(line.name) || 0) + 1);
      const most = [...counts].sort((a, b) => b[1] - a[1]).slice(0, 5);
      const top = Math.max(1, ...most.map(([, n]) => n));
      const typed = search.trim().toLowerCase();
      const shown = typed ? lines.filter((l) => [l.name, l.remote, l.why].join(' ').toLowerCase().includes(typed)) : lines;
      return [
        el('div', { class: 'cards' },
          el('div', { class: 'card', id: 'log-count' }, el('h2', null, 'Connections stopped'), el('p', null, String(lines.length)), el('p', { class: 'quiet' }, 'Since Corvane started')),
          el('div', { class: 'card', id: 'log-programs' }, el('h2', null, 'Programs stopped'), el('p', null, String(counts.size)))),
        counts.size >= 2 ? el('div', { class: 'card', id: 'log-most' },
          el('h2', null, 'Stopped most often'),
          Corvane.meters(most.map(([name, n]) => ({ label: name, value: n, max: top, text: plural(n, 'time', 'times') })))) : null,
        el('input', { type: 'search', id: 'log-search', 'data-search': true, 'aria-label': 'Find a program, an address or a reason',
          placeholder: 'Find a program, an address or a reason', value: search, on: { input: (e, node) => { search = node.value; Corvane.render(); } } }),
        shown.length
          ? el('table', { id: 'log-table' },
            el('thead', null, el('tr', null, ['Time', 'Program', 'Going to', 'Why'].map((h) => el('th', { scope: 'col' }, h)))),
            el('tbody', null, shown.map((l) => el('tr', null, el('td', { class: 'fig' }, timeOf(l.time)), el('td', { class: 'long' }, el('span', { class: 'cell' }, l.name)),
              el('td', { class: 'fig' }, l.remote), el('td', null, l.why)))))
          : el('p', { class: 'note', id: 'log-none' }, 'Nothing in the log matches "' + search.trim() + '".'),
      ];
    },
  });
})();
