// The page shell: menu, sections and pages, every request and its answer, the not-running
// screen, the shared dialogs, the 3-second state poll, keyboard use and the shared formats.
// The pages themselves are drawn by one section file each (sections/<name>.js).
//
// What a section file uses (all on the global Corvane; a section wraps itself in an arrow
// function and touches nothing else of the shell):
//
//   Corvane.page(name, spec)     registers the page `name` (a page name of the menu, tables.js).
//     spec.draw(state)           builds the page from the service's state (read it, never change it)
//                                and returns a node, a list of nodes or a text. It is called on every
//                                drawing; the shell writes anew only what changed, so the poll leaves
//                                the focus, typed text and a screen reader's place alone.
//     spec.opened()              optional: the user opened the page (read lists again, start ticks).
//     spec.closed()              optional: another page was opened.
//     spec.hold()                optional: true while the page must not be redrawn.
//     spec.drawn(root)           optional: called after each drawing with the page's element
//                                (move dials and other things that glide).
//     spec.once                  optional: draw the page only when it opens, never again while shown.
//     spec.busyPoll              optional: keep the 3-second poll going while a change runs.
//
//   el(tag, attrs, ...children)  makes an element. Children: nodes, texts and numbers (always put
//                                in as text, never read as markup), lists of children, and null,
//                                undefined or false (left out). attrs: any attribute (null or false
//                                leaves it out, true sets it empty); `class`; `value`, `checked`,
//                                `open` (set as what is drawn; what the user typed or toggled is kept
//                                until the drawn value changes); `on: { click(event, node) {...} }`
//                                handlers (any event name); `go: 'page'` (a button that opens the
//                                page); `send: request` (a button that sends the request: a
//                                confirmation first for the requests that need one, then `gated`).
//                                Buttons with `send` or `busy: true` are disabled while a change
//                                runs. A main button has class "main"; a card has class "card"
//                                (Enter in a text field presses the first main button after it in
//                                its card, else on the page). A page's own search box carries
//                                `data-search: true` (Ctrl+F puts the focus there; Enter in it is
//                                left to the page). Give fields and buttons an id or data marks, so
//                                the focus comes back to them when a drawing replaces them; a row of
//                                a list carries `data-row: its id` and its controls `data-slot:
//                                their place`, so after a choice the focus is on the same place of
//                                that row, or of the next row when the row left the list.
//   Corvane.ask(request, quiet)  sends a request; resolves to the answer ({ ok: false } when the
//                                service is not running). Not quiet: the answer's words are a toast.
//   Corvane.act(request, quiet)  a change the user started: one at a time (resolves to null, having
//                                sent nothing, while another runs), the PIN box when the answer says
//                                the settings are closed, then the request once more; the last answer.
//                                Quiet: the page shows the answer's words itself, not as a toast.
//   Corvane.gated(request)       the same as act; for every change that the settings PIN may close.
//   Corvane.send(request)        what a `send` button does.
//   Corvane.sure(title, text, yes)  the question box: true for the yes button.
//   Corvane.unlock()             the PIN box: true once the settings are open.
//   Corvane.toast(words)         words at the bottom of the window for 6 seconds.
//   Corvane.go(page)             opens a page.           Corvane.render()   draws the page again.
//   Corvane.state()              the current state (null before the first).
//   Corvane.current()            the page shown.         Corvane.busy()     a change runs.
//   Corvane.account()            "admin" or "standard" (the signed-in account).
//   Corvane.size(bytes)          "1.50 GB", "2.0 MB", "12 KB", "100 B".
//   Corvane.when(time)           a medium date with a short time in the user's locale; "never" for 0.
//   Corvane.instant(time)        the time as a Date, or null for 0 and the zero time. A time is Unix
//                                seconds (a number) or a time as the service writes it (RFC 3339 text).
//   Corvane.groupName(id)        the display name of a program group; Corvane.groups: the group ids.
//   Corvane.esc(text)            the text with & < > " ' escaped, for the rare place that builds markup.
//   Corvane.manual, Corvane.lessons   the manual and the lessons (data; null when missing).
//   Corvane.chapter(id)          the manual chapter as nodes for the PC, or null.
//   Corvane.news                 what is new, newest version first: [{ version, lines }].
//   Corvane.updated()            the running version when the "updated" banner should show, else "".
//   Corvane.markSeen()           stores the running version as seen.
//   Corvane.scale(), Corvane.setScale(percent)   the text size (90, 100, 120 or 140).
//   Corvane.privacy()            opens the privacy page.
//   Corvane.modal(dialog, setup) shows a <dialog> of the page's own: setup(settle) wires its buttons;
//                                resolves with what settle is called with (false for Escape).
//   Corvane.sections, Corvane.pageInfo, Corvane.infoOf(page), Corvane.titleOf(page),
//   Corvane.sectionOf(page)      the menu's tables (tables.js).
//   Corvane.notes.staff, Corvane.notes.pin   the two shared notes (texts).
//   Corvane.vpnLine(state)       the VPN in one line: { text, dot } (dot "good", "slow" or "").
//
// Shared classes of page.css: card; cards (cards side by side); note, with warning, bad or good;
// row (things in a line); buttons (a row of buttons at the right); quiet, good, bad, warning
// (text colours); main, plain, link (buttons); badge. A section's own style goes in
// sections/<name>.css, which the build puts after page.css.
(() => {
  const manual = /*MANUAL*/null;
  const lessons = /*LESSONS*/null;
  const privacyAddress = /*PRIVACY*/'';

  const pollEvery = 3000;
  const toastFor = 6000;
  const opensFor = 400;

  const byId = (id) => document.getElementById(id);
  const pages = new Map();
  let state = null;
  let shown = 'home';
  let drawnPage = '';
  let acting = false;
  let busy = false;
  let polling = false;
  let account = 'standard';
  let toastTimer = 0;
  let opensTimer = 0;
  // A control that a running change disabled loses the focus; it is kept in mind until the
  // control is enabled again, so that the keyboard user finds the focus where it was.
  let waitingFocus = null;

  // ---- Making elements -------------------------------------------------------------------

  const live = ['value', 'checked', 'open'];

  function add(node, child) {
    if (child === null || child === undefined || child === false) return;
    if (Array.isArray(child)) { child.forEach((c) => add(node, c)); return; }
    if (child instanceof Node) { node.appendChild(child); return; }
    node.appendChild(document.createTextNode(String(child)));
  }

  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    const drawn = {};
    for (const [name, value] of Object.entries(attrs || {})) {
      if (value === null || value === undefined) continue;
      // A live value drawn false is a value too: it unticks what the user ticked.
      if (live.includes(name)) { drawn[name] = value; continue; }
      if (value === false) continue;
      if (name === 'on') { node.__on = value; continue; }
      if (name === 'go') { node.setAttribute('data-go', value); continue; }
      if (name === 'send') { node.setAttribute('data-send', JSON.stringify(value)); continue; }
      if (name === 'busy') { node.setAttribute('data-busy', ''); continue; }
      node.setAttribute(name, value === true ? '' : String(value));
    }
    if (tag === 'button' && !node.hasAttribute('type')) node.setAttribute('type', 'button');
    add(node, children);
    if (holdsFigure(node)) node.classList.add('fig');
    // After the children, so that a drop-down list finds the option it is set to.
    for (const name of live) if (name in drawn) node[name] = drawn[name];
    node.__drawn = drawn;
    return node;
  }

  // An element that holds nothing but a figure (a time, a date, a size, an address with its
  // port, a speed, a percentage, a count) keeps it on one line (class "fig" of page.css).
  const figures = [
    /^\d{1,2}:\d{2}(:\d{2})?(\s?[AP]M)?$/i,
    /^[A-Z][a-z]{2,8} \d{1,2}, \d{4}(, \d{1,2}:\d{2}(\s?[AP]M)?)?$/,
    /^\d{1,2} [A-Z][a-z]{2,8},? \d{4}(, \d{1,2}:\d{2})?$/,
    /^(about )?\d+(\.\d+)? (B|KB|MB|GB)(\/s| a second)?$/,
    /^\d+(\.\d+)? (kbit|Mbit)\/s$/,
    /^\d+(\.\d+)?%$/,
    /^\d+ [a-z]+$/,
    /^(\d{1,3}\.){3}\d{1,3}(:\d+)?$/,
    /^\[[0-9a-f:]+\](:\d+)?$/i,
    /^[a-z0-9.-]+\.[a-z]{2,}:\d+$/i,
  ];
  function holdsFigure(node) {
    if (node.childNodes.length !== 1 || node.firstChild.nodeType !== Node.TEXT_NODE) return false;
    const text = node.firstChild.nodeValue.trim();
    return text.length > 0 && text.length <= 40 && figures.some((f) => f.test(text));
  }

  function esc(text) {
    return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
  }

  // ---- Writing anew only what changed -----------------------------------------------------

  function sameKind(a, b) {
    if (a.nodeType !== b.nodeType || a.nodeName !== b.nodeName) return false;
    if (a.nodeType !== Node.ELEMENT_NODE) return true;
    return a.id === b.id && a.getAttribute('type') === b.getAttribute('type');
  }

  function patchNode(a, b) {
    if (!sameKind(a, b)) { a.replaceWith(b); return; }
    if (a.nodeType !== Node.ELEMENT_NODE) {
      if (a.nodeValue !== b.nodeValue) a.nodeValue = b.nodeValue;
      return;
    }
    for (const { name } of Array.from(a.attributes)) {
      if (!live.includes(name) && !b.hasAttribute(name)) a.removeAttribute(name);
    }
    for (const { name, value } of Array.from(b.attributes)) {
      if (!live.includes(name) && a.getAttribute(name) !== value) a.setAttribute(name, value);
    }
    const was = a.__drawn || {};
    const now = b.__drawn || {};
    patchChildren(a, Array.from(b.childNodes));
    for (const name of live) {
      if (!(name in now) || was[name] === now[name]) continue;
      if (name === 'value' && a === document.activeElement) continue;
      a[name] = now[name];
    }
    a.__drawn = now;
    a.__on = b.__on;
  }

  function patchChildren(into, nodes) {
    const old = Array.from(into.childNodes);
    nodes.forEach((node, i) => {
      if (i < old.length) patchNode(old[i], node);
      else into.appendChild(node);
    });
    for (let i = nodes.length; i < old.length; i += 1) old[i].remove();
  }

  function asNodes(drawn) {
    const holder = document.createElement('div');
    add(holder, drawn);
    return Array.from(holder.childNodes);
  }

  // ---- Handlers ----------------------------------------------------------------------------

  // One listener per kind of event for the whole page: handlers live on the nodes, so they
  // follow a redraw that keeps the node.
  function dispatch(event) {
    for (let node = event.target; node && node !== document; node = node.parentNode) {
      const handler = node.__on && node.__on[event.type];
      if (handler) { handler(event, node); return; }
      if (event.type !== 'click' || node.nodeType !== Node.ELEMENT_NODE) continue;
      if (node.hasAttribute('data-go')) { go(node.getAttribute('data-go')); return; }
      if (node.hasAttribute('data-send')) {
        if (!node.disabled) send(JSON.parse(node.getAttribute('data-send')));
        return;
      }
    }
  }
  for (const type of ['click', 'input', 'change', 'keydown', 'keyup', 'focusin', 'focusout', 'toggle', 'submit']) {
    document.addEventListener(type, dispatch, true);
  }

  // ---- Requests ----------------------------------------------------------------------------

  function showDown() {
    const down = byId('down');
    if (down.classList.contains('shown')) return;
    down.classList.add('shown');
    byId('app').inert = true;
    if (!document.querySelector('dialog[open]')) byId('release').focus();
  }

  function hideDown() {
    const down = byId('down');
    if (!down.classList.contains('shown')) return;
    down.classList.remove('shown');
    byId('release-words').textContent = '';
    byId('app').inert = false;
  }

  // Requests can be answered out of order (a slow poll after a quick change): the state drawn
  // is always that of the latest request answered, never an older one arriving late.
  let asked = 0;
  let stateOf = 0;

  async function ask(request, quiet) {
    const mine = ++asked;
    let answer;
    try {
      answer = JSON.parse(await window.qxAsk(JSON.stringify(request)));
    } catch {
      answer = null;
    }
    if (!answer || typeof answer !== 'object' || Array.isArray(answer)) {
      showDown();
      return { ok: false };
    }
    hideDown();
    const first = !state && answer.state;
    if (answer.state && mine > stateOf) {
      state = answer.state;
      stateOf = mine;
    }
    if (!quiet && !answer.shut && answer.words) toast(answer.words);
    render();
    if (first) welcome();
    return answer;
  }

  async function once(request, quiet) {
    busy = true;
    render();
    try {
      return await ask(request, quiet);
    } finally {
      busy = false;
      render();
    }
  }

  async function act(request, quiet) {
    if (acting) return null;
    acting = true;
    try {
      let answer = await once(request, quiet);
      if (!answer.shut) return answer;
      if (!(await unlock())) return answer;
      answer = await once(request, quiet);
      if (answer.shut) toast(answer.words);
      return answer;
    } finally {
      acting = false;
    }
  }

  const gated = act;

  // While the saved rules cannot be read, switching the VPN either way is the choice of the
  // starting rules, which are then saved in their place: the user's own rules are not used again.
  function startAgain(request) {
    const was = Boolean(state.vpnOn);
    const vpn = request.on ? (was ? ' The VPN stays on.' : ' The VPN switches on.')
      : was ? ' The VPN switches off, and its kill switch with it.' : state.enrolled ? ' The VPN stays off.' : '';
    return ['Start again with the starting rules?',
      'Your saved rules cannot be read. Starting again saves the starting rules in their place: the programs '
        + 'running now are listed in their usual groups, as on the day Corvane was installed. The groups, '
        + 'programs and settings you had set are not used again.' + vpn,
      'Start again'];
  }
  const startedAgain = 'Started again with the starting rules. Changes are saved again; look through your groups and programs once.';

  // The requests a button sends only after a yes: [needs, [title, text, yes] or a function of the
  // request giving them, and the words that say what was done after a yes that went through].
  const asks = [
    [(r) => r.op === 'vpn' && Boolean(state && state.bookUnreadable), startAgain, startedAgain],
    [(r) => r.op === 'blockAll' && r.on === true,
      ['Block everything now?', 'No program will be able to use the network until you turn this off.', 'Block everything']],
    [(r) => r.op === 'firewall' && r.on === false,
      ['Switch the firewall off?', 'Every program will be able to use the network until you switch it on again. Your rules are kept.', 'Switch it off']],
    [(r) => r.op === 'keepNet' && r.on === false,
      ['Stop keeping the network connection always on?', "Windows' own network parts will follow the System group and your rules. If they are blocked, nothing on this PC connects.", 'Switch it off']],
    [(r) => r.op === 'forget',
      ['Take this program off the list?', 'If it connects again it will be blocked as a new program.', 'Take it off']],
  ];

  async function send(request) {
    const question = asks.find(([needs]) => needs(request));
    const words = question && (typeof question[1] === 'function' ? question[1](request) : question[1]);
    if (words && !(await sure(...words))) return null;
    const answer = await gated(request);
    if (question && question[2] && answer && answer.ok) toast(`${question[2]} ${answer.words || ''}`.trim());
    return answer;
  }

  // ---- Dialogs -----------------------------------------------------------------------------

  // Shows a dialog and resolves with what `settle` is called with; Escape settles with false.
  // The focus goes back where it was when the dialog closes, so the keyboard user is where the
  // question came from.
  function modal(dialog, setup) {
    return new Promise((resolve) => {
      let done = false;
      const before = document.activeElement;
      const settle = (value) => {
        if (done) return;
        done = true;
        dialog.removeEventListener('cancel', onCancel);
        dialog.close();
        if (before && before !== document.body && before.isConnected) before.focus({ preventScroll: true });
        resolve(value);
      };
      const onCancel = (event) => { event.preventDefault(); settle(false); };
      dialog.addEventListener('cancel', onCancel);
      dialog.showModal();
      setup(settle);
    });
  }

  function sure(title, text, yes) {
    const dialog = byId('sure');
    byId('sure-title').textContent = title;
    byId('sure-text').textContent = text;
    byId('sure-yes').textContent = yes;
    return modal(dialog, (settle) => {
      byId('sure-yes').onclick = () => settle(true);
      byId('sure-no').onclick = () => settle(false);
      byId('sure-no').focus();
    });
  }

  const pinWays = {
    pin: {
      title: 'Enter the settings PIN',
      text: 'This was agreed with a PIN. Enter it to make this change. A forgotten PIN is removed on the Settings PIN page with the recovery code.',
      label: 'Settings PIN', type: 'password', op: 'pinUnlock', other: 'The PIN keeper is not here? Use a code',
    },
    code: {
      title: 'Enter the code from the authenticator',
      text: 'Ask the person who keeps the PIN for the six-digit code their authenticator app shows now.',
      label: 'Code from the authenticator', type: 'text', op: 'codeUnlock', other: 'Use the PIN instead',
    },
  };

  function unlock() {
    const field = byId('pin-field');
    const words = byId('pin-words');
    const linked = Boolean(state && state.lock && state.lock.auth);
    let way = 'pin';
    const show = () => {
      const w = pinWays[way];
      byId('pin-title').textContent = w.title;
      byId('pin-text').textContent = w.text;
      byId('pin-label').textContent = w.label;
      field.type = w.type;
      field.inputMode = way === 'code' ? 'numeric' : 'text';
      field.value = '';
      words.textContent = '';
      byId('pin-switch').textContent = w.other;
      byId('pin-switch').hidden = !linked;
      field.focus();
    };
    return modal(byId('pin'), (settle) => {
      let asking = false;
      const open = async () => {
        if (asking) return;
        asking = true;
        const answer = await ask({ op: pinWays[way].op, text: field.value }, true);
        asking = false;
        if (answer.ok) { settle(true); return; }
        words.textContent = answer.words || '';
        field.value = '';
        field.focus();
      };
      byId('pin-yes').onclick = open;
      byId('pin-no').onclick = () => settle(false);
      byId('pin-switch').onclick = () => { way = way === 'pin' ? 'code' : 'pin'; show(); };
      field.onkeydown = (event) => {
        if (event.key === 'Enter') { event.preventDefault(); open(); }
      };
      show();
    });
  }

  function toast(words) {
    const box = byId('toast');
    clearTimeout(toastTimer);
    box.textContent = words ? String(words) : '';
    if (!words) return;
    toastTimer = setTimeout(() => { box.textContent = ''; }, toastFor);
  }

  function welcome() {
    if (localStorage.getItem('welcomed') !== null) return;
    localStorage.setItem('welcomed', '1');
    modal(byId('welcome'), (settle) => {
      byId('welcome-start').onclick = () => settle(true);
      byId('welcome-start').focus();
    });
  }

  // ---- Drawing -----------------------------------------------------------------------------

  // A control is marked by its id or data marks; one in a row of a list (`data-row`) also by the
  // row, its place in it (`data-slot`) and the page's rows after and before it, so that when a choice
  // redraws the row's control anew, or takes the row off the list, the focus lands on the same
  // control of that row, or else of the row that took its place.
  function focusMark() {
    const node = document.activeElement;
    if (!node || node === document.body || !byId('app').contains(node)) return null;
    const mark = { id: node.id, data: {} };
    for (const { name, value } of Array.from(node.attributes)) if (name.startsWith('data-')) mark.data[name] = value;
    try { mark.start = node.selectionStart; mark.end = node.selectionEnd; } catch { /* not a text field */ }
    const row = node.closest('[data-row]');
    if (row) {
      const rows = Array.from(byId('page').querySelectorAll('[data-row]'), (r) => r.getAttribute('data-row'));
      const at = rows.indexOf(row.getAttribute('data-row'));
      mark.row = rows[at];
      mark.slot = node.closest('[data-slot]')?.getAttribute('data-slot') || '';
      mark.near = [...rows.slice(at + 1), ...rows.slice(0, at).reverse()];
    }
    return mark;
  }

  const shownNode = (node) => node && node.getClientRects().length > 0;
  const rowOf = (id) => Array.from(byId('page').querySelectorAll('[data-row]')).find((r) => r.getAttribute('data-row') === id);
  const focusable = 'button, input, select, textarea, summary, a[href], [tabindex]:not([tabindex="-1"])';

  // What stands for a control that is drawn but not shown: the summary of the folded part it is in.
  function shownFor(node) {
    if (!node || shownNode(node)) return node;
    const folded = node.closest('details:not([open])');
    const summary = folded && folded.querySelector(':scope > summary');
    return shownNode(summary) ? summary : null;
  }

  function inRow(row, slot) {
    let same = slot && row.querySelector(`[data-slot="${CSS.escape(slot)}"]`);
    if (same && same.tagName === 'DETAILS') same = same.querySelector(':scope > summary');
    if (same && shownFor(same)) return shownFor(same);
    return Array.from(row.querySelectorAll(focusable)).find((n) => shownNode(n) && !n.disabled) || null;
  }

  function findMarked(mark) {
    let node = null;
    if (mark.id) node = byId(mark.id);
    const names = Object.keys(mark.data);
    if (!node && names.length) {
      node = Array.from(document.querySelectorAll(`[${names[0]}]`))
        .find((n) => names.every((name) => n.getAttribute(name) === mark.data[name])) || null;
    }
    if (shownFor(node) || !mark.row) return shownFor(node);
    for (const id of [mark.row, ...mark.near]) {
      const row = rowOf(id);
      if (row) return inRow(row, mark.slot);
    }
    return null;
  }

  function focusBack(mark) {
    waitingFocus = null;
    const active = document.activeElement;
    if (active && byId('app').contains(active)) {
      // A control disabled just now loses the focus a moment later.
      if (active.disabled) waitingFocus = mark;
      return;
    }
    if (!mark) return;
    const node = findMarked(mark);
    if (!node || !byId('app').contains(node)) return;
    if (node.disabled) { waitingFocus = mark; return; }
    node.focus({ preventScroll: true });
    if (typeof mark.start === 'number') {
      try { node.setSelectionRange(mark.start, mark.end); } catch { /* not a text field */ }
    }
  }

  function drawMenu() {
    const waiting = state && Array.isArray(state.new) ? state.new.length : 0;
    const section = Corvane.sectionOf(shown);
    patchChildren(byId('sections'), Corvane.sections.map((s, i) => el('li', null,
      el('button', { 'data-section': i, 'aria-current': s === section ? 'true' : 'false', go: s.pages[0][0] },
        s.title, s.badge && waiting > 0 ? el('span', { class: 'badge', 'aria-label': `${waiting} waiting` }, waiting) : null))));
    byId('version').textContent = state ? `Version ${state.version || ''}` : '';
  }

  function drawTabs(section) {
    const waiting = state && Array.isArray(state.new) ? state.new.length : 0;
    const tabs = section.pages.length < 2 ? [] : section.pages.map(([name, label]) =>
      el('button', { 'data-tab': name, 'aria-current': name === shown ? 'page' : null, go: name },
        label, name === 'new' && waiting > 0 ? el('span', { class: 'badge', 'aria-label': `${waiting} waiting` }, waiting) : null));
    patchChildren(byId('tabs'), tabs);
  }

  function placeholder() {
    return el('div', { class: 'card' }, el('p', { class: 'quiet' }, 'This page is not built yet.'));
  }

  function render() {
    if (!state) return;
    const mark = focusMark() || waitingFocus;
    const spec = pages.get(shown);
    const opened = drawnPage !== shown;
    byId('asking')?.remove();
    drawMenu();
    drawTabs(Corvane.sectionOf(shown));
    byId('title').textContent = Corvane.titleOf(shown);
    const root = byId('page');
    if (opened || !(spec && (spec.once || (spec.hold && spec.hold())))) {
      const nodes = asNodes(spec ? spec.draw(state) : placeholder());
      for (const node of nodes) {
        if (node.nodeType !== Node.ELEMENT_NODE) continue;
        const marked = node.matches('[data-send],[data-busy]') ? [node] : [];
        for (const button of [...marked, ...node.querySelectorAll('[data-send],[data-busy]')]) if (busy) button.disabled = true;
      }
      patchChildren(root, nodes);
      if (spec && spec.drawn) spec.drawn(root);
    }
    drawnPage = shown;
    if (opened) {
      root.classList.add('opening');
      clearTimeout(opensTimer);
      opensTimer = setTimeout(() => root.classList.remove('opening'), opensFor);
    }
    focusBack(mark);
    if (localStorage.getItem('seenVersion') === null && state.version) localStorage.setItem('seenVersion', state.version);
  }

  function go(name) {
    if (!Corvane.titleOf(name)) return;
    const before = pages.get(shown);
    if (name !== shown && before && before.closed) before.closed();
    shown = name;
    drawnPage = '';
    waitingFocus = null;
    const spec = pages.get(name);
    if (spec && spec.opened) spec.opened();
    byId('main').scrollTop = 0;
    window.scrollTo(0, 0);
    render();
  }

  // ---- The poll ----------------------------------------------------------------------------

  function selectFocused() {
    const node = document.activeElement;
    return Boolean(node && node.tagName === 'SELECT');
  }

  async function poll() {
    if (polling || document.hidden || selectFocused()) return;
    const spec = pages.get(shown);
    if (acting && !(spec && spec.busyPoll)) return;
    polling = true;
    try {
      await ask({ op: 'state' }, true);
    } finally {
      polling = false;
    }
  }

  // ---- Formats -----------------------------------------------------------------------------

  function size(bytes) {
    const n = Number(bytes) || 0;
    if (n >= 1024 ** 3) return `${(n / 1024 ** 3).toFixed(2)} GB`;
    if (n >= 1024 ** 2) return `${(n / 1024 ** 2).toFixed(1)} MB`;
    if (n >= 1024) return `${Math.round(n / 1024)} KB`;
    return `${n} B`;
  }

  // The service gives some times as Unix seconds and records' times as RFC 3339 text, whose zero
  // time (year 1) stands for none.
  function instant(time) {
    const date = typeof time === 'string' ? new Date(time) : new Date((Number(time) || 0) * 1000);
    const ms = date.getTime();
    return Number.isNaN(ms) || ms === 0 || date.getUTCFullYear() <= 1 ? null : date;
  }

  function when(time) {
    const date = instant(time);
    if (!date) return 'never';
    return date.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
  }

  // ---- Stored settings -----------------------------------------------------------------------

  const scales = [90, 100, 120, 140];

  function scale() {
    const stored = Number(localStorage.getItem('scale'));
    return scales.includes(stored) ? stored : 100;
  }

  function setScale(percent) {
    if (!scales.includes(percent)) return;
    localStorage.setItem('scale', String(percent));
    document.documentElement.style.setProperty('--scale', String(percent / 100));
  }

  function updated() {
    const seen = localStorage.getItem('seenVersion') || '';
    const running = state ? state.version || '' : '';
    const newest = Corvane.news.length ? Corvane.news[0].version : '';
    return seen && running && seen !== running && newest === running ? running : '';
  }

  function markSeen() {
    if (state && state.version) localStorage.setItem('seenVersion', state.version);
  }

  function privacy() {
    if (typeof window.qxPrivacy === 'function') { window.qxPrivacy(); return; }
    toast(`The privacy page is at ${privacyAddress}`);
  }

  async function start() {
    setScale(scale());
    byId('release').addEventListener('click', async () => {
      let started = false;
      try { started = Boolean(await window.qxRelease()); } catch { started = false; }
      byId('release-words').textContent = started
        ? 'Asked. Once you say yes to Windows, the network opens within a few seconds. The VPN and the firewall are off until Corvane runs again.'
        : 'That could not be started from here. Restart the PC, or ask an administrator of this PC.';
    });
    await ask({ op: 'state' }, true);
    try {
      account = (await window.qxAccount()) === 'admin' ? 'admin' : 'standard';
    } catch {
      account = 'standard';
    }
    setInterval(poll, pollEvery);
    document.addEventListener('visibilitychange', () => { if (!document.hidden) poll(); });
  }

  window.Corvane = {
    el, esc, ask, act, gated, send, sure, unlock, toast, go, render, size, when, instant, privacy,
    scale, setScale, updated, markSeen, manual, lessons, start,
    page(name, spec) { pages.set(name, spec); },
    state: () => state,
    current: () => shown,
    busy: () => busy,
    account: () => account,
    modal,
  };
})();
