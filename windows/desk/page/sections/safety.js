// PC safety: how Windows' own protection is set, with its fixes, the USB stick scan, the
// leaked-password check and the security report.
(() => {
  const C = window.Corvane;
  const { el } = C;

  let view = null;
  let checkedHere = false;
  let checking = false;
  let pw = { words: '', count: 0, busy: false };
  let drive = '';

  const marks = { ok: '✓', look: '!' };
  const dayKey = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  const stamp = (time) => { const date = C.instant(time); return date ? date.toLocaleString() : 'not known'; };

  // The last safety view of this window, for Health check as well.
  C.safetyView = () => view;

  function take(answer) {
    if (answer && answer.secure) { view = answer.secure; checkedHere = true; return true; }
    return false;
  }

  async function check() {
    if (checking) return;
    checking = true;
    C.render();
    try {
      const answer = await C.ask({ op: 'secureCheck' }, true);
      if (!take(answer)) C.toast((answer && answer.words) || 'The check could not run.');
    } finally {
      checking = false;
      C.render();
    }
  }

  async function fix(button) {
    const name = String(button.do).slice(4);
    if (!(await C.sure('Make this change for the whole PC?', `${button.label}. Windows makes the change, and the check runs again. You can change it back in Windows Security.`, button.label))) return;
    take(await C.act({ op: 'secureFix', text: name }));
    C.render();
  }

  function fixButton(button) {
    const action = String(button.do || '');
    if (action.startsWith('fix:')) return el('button', { busy: true, 'data-fix': action.slice(4), on: { click: () => fix(button) } }, button.label);
    if (action.startsWith('go:')) return el('button', { go: action.slice(3) }, button.label);
    return el('button', { on: { click: () => C.ask({ op: 'openSettings', text: `sec:${action.slice(action.indexOf(':') + 1)}` }) } }, button.label);
  }

  // The drive as typed: trimmed, in capitals, a single letter given its colon.
  C.stickDrive = (typed) => {
    let d = String(typed).trim().toUpperCase();
    if (/^[A-Z]$/.test(d)) d += ':';
    return /^[A-Z]:$/.test(d) ? d : '';
  };

  function scan() {
    const d = C.stickDrive(drive);
    if (!d) { C.toast("Type the stick's drive letter, such as E:"); return; }
    C.act({ op: 'usbScan', text: d });
  }

  async function pwCheck() {
    const field = document.getElementById('pw-field');
    const typed = field ? field.value : '';
    if (!typed) { C.toast('Type the password to check.'); return; }
    // The password leaves the page's hands at once, whatever the answer.
    field.value = '';
    pw = { words: '', count: 0, ok: false, busy: true };
    C.render();
    const answer = await C.ask({ op: 'pwCheck', text: typed }, true);
    pw = { words: (answer && answer.words) || '', count: Number(answer && answer.pwned) || 0, ok: Boolean(answer && answer.ok), busy: false };
    C.render();
  }

  function checkCard() {
    const lines = view && Array.isArray(view.lines) ? view.lines : [];
    const look = view ? Number(view.look) || 0 : 0;
    const count = (st) => lines.filter((l) => (st === 'other' ? l.state !== 'ok' && l.state !== 'look' : l.state === st)).length;
    return [
      el('div', { class: 'card', id: 'secure' },
        el('h2', null, !view ? 'Check this PC' : look ? C.count(look, 'thing to look at', 'things to look at') : 'Nothing known to look at'),
        el('p', { class: 'quiet' }, !view ? 'It takes up to a minute. Windows answers the questions, and nothing leaves this PC.' : `Checked ${stamp(view.when)}.`),
        el('div', { class: 'buttons' }, el('button', { id: 'secure-check', class: 'main', disabled: checking, on: { click: check } },
          checking ? 'Checking...' : view ? 'Check again' : 'Check now')),
        checking ? el('div', { class: 'moving', role: 'progressbar', 'aria-label': 'Checking' }, el('span', null)) : null),
      view ? C.bar(C.count(lines.length, 'thing checked', 'things checked'),
        [{ label: 'OK', n: count('ok'), kind: 'good' }, { label: 'Look at this', n: count('look'), kind: 'warning' }, { label: 'Not known', n: count('other') }]) : null,
      view ? el('ul', { class: 'card marked', id: 'secure-lines' }, lines.map((l) => el('li', { 'data-line': l.id },
        el('h3', null, el('span', { 'aria-hidden': 'true' }, marks[l.state] || '?'), ' ', l.title),
        el('p', null, l.words),
        el('div', { class: 'buttons' }, (Array.isArray(l.fix) ? l.fix : []).map(fixButton))))) : null,
    ];
  }

  function usbCard(s) {
    return el('div', { class: 'card' },
      el('h2', null, 'USB sticks'),
      s.canEdit ? el('div', { class: 'switch-line' },
        C.toggle('Scan every USB stick when it is plugged in', s.usbScan, { op: 'usbAuto', on: !s.usbScan }),
        el('span', null, 'Scan every USB stick when it is plugged in')) : null,
      el('p', { class: 'quiet' }, 'A notice says when a stick is plugged in either way.'),
      el('label', { for: 'usb-drive' }, 'Scan a stick now. Its drive letter:'), ' ',
      el('input', { id: 'usb-drive', type: 'text', maxlength: 2, placeholder: 'E:', value: drive, on: { input(e, node) { drive = node.value; } } }),
      el('div', { class: 'buttons' }, el('button', { id: 'usb-scan', class: 'main', busy: true, on: { click: scan } }, 'Scan with Defender')));
  }

  function pwCard(s) {
    return el('div', { class: 'card' },
      el('h2', null, 'Was this password leaked?'),
      el('p', { class: 'quiet' }, 'The password is checked against the public lists of passwords leaked from websites. Only the first 5 characters of a scrambled form of it leave this PC; the check takes about 30 KB.'),
      s.pwnedOK ? [
        el('label', { for: 'pw-field' }, 'Password'), ' ',
        el('input', { id: 'pw-field', type: 'password', autocomplete: 'off' }),
        el('div', { class: 'buttons' }, el('button', { id: 'pw-check', class: 'main', disabled: pw.busy, on: { click: pwCheck } }, pw.busy ? 'Checking...' : 'Check')),
        pw.busy ? el('div', { class: 'moving', role: 'progressbar', 'aria-label': 'Checking' }, el('span', null)) : null,
        // A check that did not run says so plainly: only a real not-found answer reads as good.
        pw.words ? el('p', { id: 'pw-words', class: pw.count > 0 ? 'warning' : pw.ok ? 'good' : 'note' }, pw.words) : null,
      ] : el('p', null, 'This PC cannot run the check.'));
  }

  // A firewall the user switched off is off, whatever else it reports (everything blocked still
  // lays its rules).
  const firewallWord = (s) => {
    if (s.firewallOff && !s.blockAll) return 'off';
    return s.wallError ? `problem: ${s.wallError}` : 'on';
  };

  C.securityReport = (s, check, lessons, now) => {
    const programs = Array.isArray(s.programs) ? s.programs : [];
    const states = { ok: 'OK', look: 'LOOK AT' };
    const incidents = s.cyber && Array.isArray(s.cyber.incidents) ? s.cyber.incidents : [];
    const done = (s.cyber && s.cyber.lessons) || {};
    const lines = ['Corvane device security report', `Made on this PC: ${now.toLocaleString()}`, `Corvane version: ${s.version || ''}`];
    if (s.device) lines.push(`Device name: ${s.device}`);
    lines.push('', 'What Corvane read on this PC. A record for your own company, not a certificate.', '');
    lines.push(`PC SAFETY CHECK, ${check ? stamp(check.when) : 'not run'}`);
    for (const l of (check && Array.isArray(check.lines) ? check.lines : [])) lines.push(`[${states[l.state] || 'NOT KNOWN'}] ${l.title}: ${l.words}`);
    lines.push('', 'CORVANE', `Firewall: ${firewallWord(s)}`, `Block everything: ${s.blockAll ? 'on' : 'off'}`,
      `USB sticks scanned when plugged in: ${s.usbScan ? 'yes' : 'no'}`,
      `Programs: ${programs.filter((p) => p.allowed).length} allowed, ${programs.filter((p) => !p.allowed).length} blocked, ${(s.new || []).length} waiting`,
      `Stopped connections in the log: ${(s.log || []).length}`);
    lines.push('', 'CREW LESSONS DONE ON THIS PC');
    for (const l of lessons) lines.push(`${l.title}: ${done[l.id] || 'not yet'}`);
    lines.push('', 'INCIDENT LOG');
    if (!incidents.length) lines.push('Nothing noted.');
    for (const n of incidents) lines.push(`${stamp(n.at)}, ${C.incidentKind(n.kind)}: ${n.what}${n.done ? ` Done: ${n.done}` : ''}`);
    return lines.join('\r\n') + '\r\n';
  };

  function saveReport(s) {
    const lessons = C.lessons && Array.isArray(C.lessons.lessons) ? C.lessons.lessons : [];
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([C.securityReport(s, view, lessons, new Date())], { type: 'text/plain' }));
    link.download = `corvane-security-${dayKey(new Date())}.txt`;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 0);
    C.toast('The report was made. Choose where to keep it.');
  }

  C.page('safety', {
    draw: (s) => [
      el('div', { class: 'card' }, el('p', null, "This page reads how Windows' own protection is set and changes nothing unless you press a button. Corvane is not an antivirus: Microsoft Defender does the scanning.")),
      s.secureOK ? [checkCard(), usbCard(s)] : el('div', { class: 'card' }, el('p', null, 'This PC cannot run the check.')),
      pwCard(s),
      el('div', { class: 'card' }, el('h2', null, 'Save a security report'),
        el('div', { class: 'buttons' }, el('button', { id: 'report-save', disabled: !checkedHere, on: { click: () => saveReport(s) } },
          checkedHere ? 'Save a security report' : 'Check the PC first'))),
    ],
  });
})();
