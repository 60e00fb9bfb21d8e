// Parts that several pages draw alike, so each looks and reads the same everywhere:
//
//   Corvane.count(n, one, many)      "1 program", "3 programs".
//   Corvane.sentence(text)           the text with one full stop at its end ("" stays "").
//   Corvane.tag(text, kind)          a small label beside a name; kind "good", "bad", "warning" or none.
//   Corvane.toggle(label, on, request, disabled)
//                                    a switch named `label` that shows `on` and sends `request` when
//                                    pressed (as a `send` button: asks first where the shell does,
//                                    then `gated`); disabled when `disabled` is true.
//   Corvane.bar(title, parts)        a heading and a bar of parts [{ label, n, kind }] in proportion,
//                                    each part named with its count under the bar.
//   Corvane.meters(rows, attrs)      rows of little bars [{ label, value, max, text }] in shared columns.
//   Corvane.loading(words)           the words with a moving bar, while a page waits for its answer.
//   Corvane.staffNote(state)         the note of a PC whose rules the admin keeps (null elsewhere).
//   Corvane.lockBanner(state)        the settings lock's banner (null while no PIN is set).
//   Corvane.adminNote(state)         the note for an administrator account (null when not wanted).
//   Corvane.svg(tag, attrs, ...children)
//                                    an SVG element: attributes as given (null or undefined left
//                                    out), `on` handlers and children as for el.
//   Corvane.plain(text, fallback)    a fault the service reported, as { words, detail }: a finished
//                                    sentence stays whole; a chain of causes ("Could not do this:
//                                    layer: cause") keeps its first part as the sentence and the
//                                    causes as the detail; without a sentence of its own, `fallback`.
//   Corvane.fault(text, fallback, after)
//                                    the same as nodes: the words (their full stop put after `after`
//                                    when one is given) and the detail as a quiet aside.
//   Corvane.vpnSays(state, id)       the VPN line (Corvane.vpnLine) as a paragraph with its dot.
//   Corvane.path(text)               a folder or file path as nodes that may break after each backslash
//                                    (or slash), so a long path breaks between its folders first.
//   Corvane.battery()                the browser engine's own battery reading { level (0 to 1),
//                                    charging, left (seconds, Infinity when not known) }, or null
//                                    while it is not known; read on first use and followed as it
//                                    changes (each change draws the page again).
(() => {
  const C = window.Corvane;
  const { el } = C;

  const svgNs = 'http://www.w3.org/2000/svg';
  C.svg = (tag, attrs, ...children) => {
    const node = document.createElementNS(svgNs, tag);
    for (const [name, value] of Object.entries(attrs || {})) {
      if (value === null || value === undefined) continue;
      if (name === 'on') node.__on = value;
      else node.setAttribute(name, String(value));
    }
    for (const child of children.flat(Infinity)) {
      if (child === null || child === undefined || child === false) continue;
      node.appendChild(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  };

  C.count = (n, one, many) => `${n} ${n === 1 ? one : many}`;

  // A text given as a sentence, with one full stop at its end whether or not it came with one.
  C.sentence = (text) => {
    const t = String(text || '').trim();
    return t === '' || /[.!?]$/.test(t) ? t : `${t}.`;
  };

  C.path = (text) => String(text || '').split(/(?<=[\\/])/).flatMap((part, i) => (i ? [el('wbr'), part] : [part]));

  C.tag = (text, kind) => el('span', { class: kind ? `tag ${kind}` : 'tag' }, text);

  C.toggle = (label, on, request, disabled) => el('button', {
    class: 'switch', role: 'switch', 'aria-checked': on ? 'true' : 'false', 'aria-label': label,
    send: request, disabled: Boolean(disabled),
  }, el('span', { class: 'knob', 'aria-hidden': 'true' }));

  C.bar = (title, parts) => {
    const total = parts.reduce((sum, p) => sum + p.n, 0);
    return el('div', { class: 'card bar-card' },
      el('h2', null, title),
      el('div', { class: 'bar', role: 'img', 'aria-label': parts.map((p) => `${p.label}: ${p.n}`).join(', ') },
        total === 0 ? null : parts.filter((p) => p.n > 0).map((p) =>
          el('span', { class: `bar-part ${p.kind || ''}`, style: `flex-grow: ${p.n}` }))),
      el('ul', { class: 'bar-legend' }, parts.map((p) =>
        el('li', null, el('span', { class: `dot ${p.kind || ''}`, 'aria-hidden': 'true' }), `${p.label}: ${p.n}`))));
  };

  // Rows of little bars that share their columns, so every bar starts at one x and every figure
  // stands in one column: [{ label, value, max, text, attrs }] (attrs for the row's own marks).
  C.meters = (rows, attrs) => el('ul', { class: 'meters', ...(attrs || {}) }, rows.map((r) =>
    el('li', r.attrs || null,
      el('span', { class: 'meter-label' }, r.label),
      el('meter', { min: 0, max: r.max, value: r.value, 'aria-label': r.label }),
      el('span', { class: 'meter-text' }, r.text))));

  C.loading = (words) => el('div', { class: 'card loading' },
    el('p', null, words),
    el('div', { class: 'moving', role: 'progressbar', 'aria-label': words }, el('span', null)));

  C.staffNote = (state) => (state.canEdit ? null : el('p', { class: 'note staff' }, C.notes.staff));

  C.lockBanner = (state) => {
    const lock = state.lock || {};
    if (lock.error) return el('p', { class: 'note bad lock-banner' }, lock.error);
    if (!lock.set) return null;
    if (lock.open > 0) {
      const minutes = Math.ceil(lock.open / 60);
      return el('div', { class: 'note good lock-banner row' },
        el('span', null, `The settings are open for ${C.count(minutes, 'more minute', 'more minutes')}.`),
        el('button', { send: { op: 'pinLock' } }, 'Close now'));
    }
    return el('p', { class: 'note lock-banner' },
      'A settings PIN keeps this as agreed. A change asks for the PIN, or for a code from the authenticator app.');
  };

  const planOn = (state) => Boolean((state.quiet && state.quiet.on) || (state.study && state.study.on));

  C.adminNote = (state) => {
    if (C.account() !== 'admin' || !((state.lock && state.lock.set) || planOn(state))) return null;
    return el('div', { class: 'card admin-note' },
      el('h2', null, 'Good to know: this Windows account is an administrator'),
      el('p', null, 'An administrator can change Windows itself and remove any program, Corvane included. '
        + 'For a child, a standard Windows account keeps the plan as agreed (Windows Settings, Accounts, Other users). '
        + 'And a plan that is explained is kept more gladly.'));
  };

  C.vpnSays = (state, id) => {
    const line = C.vpnLine(state);
    return el('p', { id }, line.dot ? el('span', { class: 'dot ' + line.dot, 'aria-hidden': 'true' }) : null, line.text);
  };

  C.plain = (text, fallback) => {
    const t = String(text || '').trim();
    if (/^[A-Z][^]*[.!?]$/.test(t)) return { words: t, detail: '' };
    const cut = t.indexOf(': ');
    const head = cut < 0 ? t : t.slice(0, cut);
    if (/^[A-Z]/.test(head)) return { words: head.replace(/[.!?]*$/, '.'), detail: cut < 0 ? '' : t.slice(cut + 2) };
    return { words: fallback, detail: t };
  };

  C.fault = (text, fallback, after) => {
    const { words, detail } = C.plain(text, fallback);
    return [after ? words.replace(/\.$/, '') + after : words,
      detail ? el('small', { class: 'quiet fault-detail' }, ' Details: ' + detail) : null];
  };

  let battery = null;
  let batteryAsked = false;
  C.battery = () => {
    if (!batteryAsked && typeof navigator.getBattery === 'function') {
      batteryAsked = true;
      navigator.getBattery().then((b) => {
        const take = () => {
          battery = { level: b.level, charging: b.charging, left: b.dischargingTime };
          C.render();
        };
        for (const kind of ['levelchange', 'chargingchange', 'dischargingtimechange']) b.addEventListener(kind, take);
        take();
      }, () => { battery = null; });
    }
    return battery;
  };
})();
