// Clean up: the four pages of the section (clean, files, startup, history). Every request but
// cleanCost is answered by the window's own cleaner front; the page keeps what the answers
// said and draws from that and the state's canEdit and atSea.
(() => {
  const { el, ask, act, size, toast, sure } = Corvane;

  const sections = [['space', 'Space'], ['privacy', 'Privacy'], ['windows', 'Windows'], ['advanced', 'Advanced']];
  const browserNames = {
    'chrome.exe': 'Chrome', 'msedge.exe': 'Edge', 'brave.exe': 'Brave', 'vivaldi.exe': 'Vivaldi',
    'opera.exe': 'Opera', 'firefox.exe': 'Firefox', 'thunderbird.exe': 'Thunderbird',
  };
  const progressEvery = 700;
  const countFor = 900;
  const week = 7 * 86400;
  const gib = 1024 * 1024 * 1024;

  const emptySettings = () => ({ keep: [], price: 0, advanced: false, schedule: '', protected: [] });

  // The page's own clean state.
  const c = {
    step: '',            // '', 'scanning', 'choosing', 'reviewing', 'cleaning', 'done'
    before: '',          // the step before a look, to return to when it fails
    kinds: [],
    note: '',
    ticks: new Set(),
    doneWords: '',
    freed: 0,
    counted: false,
    files: new Map(),    // kind id -> { files } or { words }
    open: '',            // the kind whose list is open
    browsers: [],
    skip: false,
    progress: null,
    adopted: false,      // the progress card follows a clean started before this page was loaded
    settings: null,
    price: '',
    site: '',
    folder: '',
    history: null,       // { history, scheduled } once read
    costs: new Map(),    // clean's when -> answer (null while asked)
    big: null,
    bigTicks: new Set(),
    bigLooking: false,
    groups: null,
    groupWords: '',
    keepRow: new Map(),  // group index -> kept row index
    dupesLooking: false,
    startup: null,
    apps: null,
    lastSwitch: null,
  };
  let poller = 0;

  // ---- Rules on a kind -------------------------------------------------------------------

  const settings = () => c.settings || emptySettings();
  const shownKind = (k) => k.group !== 'advanced' || settings().advanced;
  const adminOnly = (k, state) => (k.id === 'prevwin' || k.id === 'components') && !state.canEdit;
  const tickable = (k, state) => (k.files > 0 || k.unknown) && !adminOnly(k, state);
  const scanTick = (k, state) => k.default && tickable(k, state) && k.group !== 'advanced' && !(state.atSea && k.cost === 'download');
  const quickTick = (k, state) => k.default && tickable(k, state) && k.cost === 'free' && !k.care && k.id !== 'bin' && k.group !== 'advanced';
  const ticked = () => c.kinds.filter((k) => shownKind(k) && c.ticks.has(k.id));
  const cleaning = () => c.step === 'cleaning';
  const sum = (list, pick) => list.reduce((total, x) => total + (Number(pick(x)) || 0), 0);

  function moneyNote(bytes) {
    const price = Number(settings().price) || 0;
    if (!(price > 0)) return '';
    return ' (about ' + (bytes / gib * price).toFixed(2) + ' at your price)';
  }

  function costLine(k) {
    if (k.cost === 'signin') return 'You sign in to websites again';
    if (k.cost !== 'download') return 'Free to clean';
    if (k.bytes > 0) return 'May cost up to ' + size(k.bytes) + ' to download again' + moneyNote(k.bytes);
    return 'May need a download again later';
  }

  function sizeText(k) {
    if (k.unknown) return 'Size known afterwards';
    if (!(k.files > 0)) return 'Nothing';
    if (!(k.bytes > 0)) return k.files + (k.files === 1 ? ' entry' : ' entries');
    return (k.about ? 'about ' : '') + size(k.bytes);
  }

  const tagOf = (k) => (k.care === 'risky' ? 'Cannot be undone' : k.care === 'care' ? 'Take care' : '');

  // ---- Requests ---------------------------------------------------------------------------

  async function readSettings() {
    if (c.settings) return;
    const answer = await ask({ op: 'cleanSettings' }, true);
    c.settings = answer.ok && answer.settings ? answer.settings : emptySettings();
    Corvane.render();
  }

  async function save(next) {
    const answer = await act({ op: 'cleanSettings', text: JSON.stringify(next) });
    if (answer && answer.settings) c.settings = answer.settings;
    Corvane.render();
    return answer;
  }

  async function look(quick) {
    const state = Corvane.state();
    c.before = c.step;
    c.step = 'scanning';
    c.open = '';
    c.files = new Map();
    Corvane.render();
    const answer = await ask({ op: 'cleanScan' }, true);
    if (!answer.ok) {
      c.step = '';
      if (answer.words) toast(answer.words);
      Corvane.render();
      return;
    }
    c.kinds = Array.isArray(answer.clean) ? answer.clean : [];
    c.note = answer.words || '';
    const rule = quick ? quickTick : scanTick;
    c.ticks = new Set(c.kinds.filter((k) => rule(k, state)).map((k) => k.id));
    if (quick && c.ticks.size > 0) {
      review();
      return;
    }
    c.step = 'choosing';
    if (quick) toast('Quick clean found nothing that is free to clean. The list shows everything else.');
    Corvane.render();
  }

  async function seeFiles(id) {
    if (c.open === id) { c.open = ''; Corvane.render(); return; }
    c.open = id;
    Corvane.render();
    if (c.files.has(id)) return;
    c.files.set(id, null);
    Corvane.render();
    const answer = await ask({ op: 'cleanFiles', id }, true);
    c.files.set(id, answer.ok && answer.files ? { files: answer.files }
      : { words: answer.words || 'The files could not be listed.' });
    Corvane.render();
  }

  async function review() {
    c.step = 'reviewing';
    c.browsers = [];
    c.skip = false;
    Corvane.render();
    if (c.ticks.has('cache') || c.ticks.has('traces')) {
      const answer = await ask({ op: 'cleanOpen' }, true);
      if (answer.ok && c.step === 'reviewing') c.browsers = Array.isArray(answer.browsers) ? answer.browsers : [];
      Corvane.render();
    }
  }

  async function closeBrowsers() {
    const answer = await act({ op: 'cleanClose' });
    if (answer && answer.ok) c.browsers = Array.isArray(answer.browsers) ? answer.browsers : [];
    Corvane.render();
  }

  async function pollProgress() {
    try {
      const answer = JSON.parse(await window.qxAsk(JSON.stringify({ op: 'cleanProgress' })));
      if (answer && answer.progress && answer.progress.running && c.step === 'cleaning') {
        c.progress = answer.progress;
        drawProgress();
      } else if (answer && answer.progress && !answer.progress.running && c.adopted) {
        // A clean this page did not start has ended: its result is in the history.
        clearInterval(poller);
        poller = 0;
        c.adopted = false;
        c.step = '';
        c.history = null;
        Corvane.render();
        toast('The clean that was running has finished. History shows what it freed.');
      }
    } catch {
      // A missed progress answer is skipped; the clean's own answer ends the wait.
    }
  }

  // The cleaner front keeps one clean at a time for the whole window: a clean it runs that this
  // page did not start (the page was loaded again meanwhile) shows as the progress card too.
  async function adopt() {
    if (c.step === 'cleaning') return;
    let answer = null;
    try { answer = JSON.parse(await window.qxAsk(JSON.stringify({ op: 'cleanProgress' }))); } catch { return; }
    if (!answer || !answer.progress || !answer.progress.running || c.step === 'cleaning') return;
    c.step = 'cleaning';
    c.adopted = true;
    c.progress = answer.progress;
    Corvane.render();
    poller = setInterval(pollProgress, progressEvery);
  }

  // One clean at a time, kept by the section itself: the progress card takes the review's place
  // at once and this section's buttons that touch files wait for the answer. The clean is a
  // quiet request, not a change, so the rest of the window stays live and the state poll goes
  // on for as long as Windows' part takes.
  async function run() {
    if (c.step === 'cleaning') return;
    const ids = ticked().map((k) => k.id);
    c.step = 'cleaning';
    c.progress = null;
    Corvane.render();
    poller = setInterval(pollProgress, progressEvery);
    let answer = null;
    try {
      answer = await ask({ op: 'cleanRun', list: ids }, true);
    } finally {
      clearInterval(poller);
      poller = 0;
    }
    c.doneWords = answer && answer.words ? answer.words : answer && answer.ok ? '' : 'The clean could not finish.';
    c.freed = answer && Array.isArray(answer.clean) ? sum(answer.clean, (k) => k.bytes) : 0;
    c.counted = false;
    c.history = null;
    c.costs = new Map();
    c.step = 'done';
    Corvane.render();
  }

  // ---- Progress -----------------------------------------------------------------------------

  function stepWords(step) {
    if (!step) return 'Getting ready...';
    if (step.startsWith('Asking')) return step + '...';
    const text = step.startsWith('Windows') ? step : step.charAt(0).toLowerCase() + step.slice(1);
    return 'Cleaning ' + text + '...' + (/update parts/i.test(step) ? ' This can take up to 30 minutes.' : '');
  }

  function progressCard() {
    const p = c.progress || { done: 0, total: 0 };
    const known = p.total > 0;
    return el('div', { class: 'card', id: 'clean-progress', 'aria-live': 'polite' },
      el('h2', null, 'Cleaning'),
      el('p', { 'data-clean': 'step' }, stepWords(p.step)),
      el('progress', known ? { max: p.total, value: p.done, 'aria-label': 'Cleaning' } : { 'aria-label': 'Cleaning' }),
      known ? el('p', { 'data-clean': 'count' }, p.done + ' of ' + p.total + ' done') : null,
      el('p', { class: 'quiet' }, 'This can take a few minutes. You can keep using the PC.'));
  }

  function drawProgress() {
    const card = document.getElementById('clean-progress');
    if (card) card.replaceWith(progressCard());
  }

  // ---- Clean up -----------------------------------------------------------------------------

  // The heading says what was freed, so the cleaner's sentence follows without its own "Freed".
  function doneCard() {
    const rest = c.doneWords.replace(/^Freed \d+(\.\d+)? [KMG]?B\.\s*/, '');
    return el('div', { class: 'card', id: 'clean-done' },
      el('h2', null, 'Done. ', el('span', { 'data-count': c.freed }, size(c.freed)), ' freed'),
      rest ? el('p', null, rest) : null);
  }

  function startCards() {
    return [
      c.step === 'done' ? doneCard() : null,
      el('div', { class: 'card' },
        el('h2', null, 'Quick clean'),
        el('p', null, 'It looks, then shows what is free to clean before anything is deleted: temporary files, picture previews, crash records and the graphics cache. Never the recycle bin and never anything that costs data.'),
        el('div', { class: 'buttons' },
          el('button', { class: 'main', id: 'clean-quick', busy: true, on: { click: () => look(true) } }, 'Quick clean'))),
      el('div', { class: 'card' },
        el('h2', null, c.step === 'done' ? 'Look again at everything' : 'See everything that can be cleaned'),
        el('div', { class: 'buttons' },
          el('button', { id: 'clean-scan', busy: true, on: { click: () => look(false) } }, 'Scan'))),
      el('div', { class: 'card' },
        el('h2', null, 'Windows can clean by itself too'),
        el('div', { class: 'buttons' },
          el('button', { id: 'clean-storage', busy: true, on: { click: () => act({ op: 'openSettings', text: 'storage' }) } }, 'Open Storage Sense'))),
    ];
  }

  function filesPanel(k) {
    const got = c.files.get(k.id);
    if (!got) return el('p', { class: 'quiet' }, 'Looking...');
    if (got.words !== undefined) return el('p', { class: 'note warning' }, got.words);
    const list = got.files;
    const rows = Array.isArray(list.rows) ? list.rows : [];
    return el('div', { class: 'clean-files', 'data-files': k.id },
      list.words ? el('p', { class: 'quiet' }, list.words) : null,
      rows.length ? el('table', null,
        el('thead', null, el('tr', null, el('th', { scope: 'col' }, 'File'), el('th', { scope: 'col' }, 'Size'))),
        el('tbody', null, rows.map((r) => el('tr', null, el('td', { class: 'long' }, el('span', { class: 'cell' }, Corvane.path(r.path))), el('td', { class: 'fig' }, r.bytes > 0 ? size(r.bytes) : ''))))) : null,
      !rows.length && !list.words ? el('p', { class: 'quiet' }, 'No files.') : null,
      list.more > 0 ? el('p', { class: 'quiet' }, 'and ' + list.more + ' more') : null);
  }

  // One row of the scan list's grid: what the kind is, its size and its tick, each in a column
  // shared by every row of the section (the open file list spans the row's whole width).
  function kindRow(k, state) {
    const can = tickable(k, state);
    const tag = tagOf(k);
    const see = c.open === k.id ? 'Hide the files' : 'See the files';
    return el('li', { class: 'clean-kind', 'data-kind': k.id },
      el('div', { class: 'clean-what' },
        el('strong', null, k.name), tag ? Corvane.tag(tag, 'warning') : null,
        k.note ? el('p', { class: 'quiet' }, k.note) : null,
        el('p', { class: 'quiet' }, costLine(k)),
        adminOnly(k, state) ? el('p', { class: 'quiet' }, "Only this PC's admin can do this.") : null,
        k.files > 0 && k.id !== 'bin'
          ? el('button', {
            class: 'link', id: 'clean-see-' + k.id, 'aria-expanded': c.open === k.id ? 'true' : 'false', 'aria-label': `${see}: ${k.name}`,
            on: { click: () => seeFiles(k.id) },
          }, see) : null),
      el('span', { class: 'clean-size fig' }, sizeText(k)),
      el('span', { class: 'clean-tick' },
        el('input', { type: 'checkbox', id: 'clean-tick-' + k.id, 'aria-label': 'Clean ' + k.name, checked: c.ticks.has(k.id), disabled: !can,
          on: { change: (e, node) => { if (node.checked) c.ticks.add(k.id); else c.ticks.delete(k.id); Corvane.render(); } } })),
      c.open === k.id ? filesPanel(k) : null);
  }

  function bars(title, items) {
    const top = Math.max(1, ...items.map(([, n]) => n));
    return el('div', { class: 'card clean-bars' },
      el('h2', null, title),
      Corvane.meters(items.map(([label, n, text]) => ({ label, value: n, max: top, text }))));
  }

  function listCards(state) {
    const shown = c.kinds.filter(shownKind);
    const out = [];
    if (c.note) out.push(el('p', { class: 'note warning' }, c.note));
    if (state.atSea) out.push(el('p', { class: 'note' }, 'At sea mode is on, so kinds that would be downloaded again over the paid link are not ticked. Tick them if you are on a cheap connection.'));
    if (!shown.some((k) => k.files > 0)) {
      out.push(el('p', { class: 'note' }, 'There is nothing to clean.'));
    } else {
      out.push(bars('What was found', sections.filter(([g]) => shown.some((k) => k.group === g)).map(([g, name]) => {
        const bytes = sum(shown.filter((k) => k.group === g), (k) => k.bytes);
        return [name, bytes, size(bytes)];
      })));
    }
    for (const [g, name] of sections) {
      const kinds = shown.filter((k) => k.group === g);
      if (!kinds.length) continue;
      const can = kinds.filter((k) => tickable(k, state));
      const all = can.length > 0 && can.every((k) => c.ticks.has(k.id));
      out.push(el('div', { class: 'card', 'data-section': g },
        el('div', { class: 'row' }, el('h2', null, name),
          can.length ? el('button', { class: 'plain', id: 'clean-all-' + g, on: { click: () => {
            for (const k of can) if (all) c.ticks.delete(k.id); else c.ticks.add(k.id);
            Corvane.render();
          } } }, all ? 'Untick all' : 'Tick all') : null),
        el('ul', { class: 'clean-kinds' }, kinds.map((k) => kindRow(k, state)))));
    }
    const bytes = sum(ticked(), (k) => k.bytes);
    out.push(el('div', { class: 'buttons' },
      el('button', { class: 'main', id: 'clean-go', disabled: ticked().length === 0, busy: true, on: { click: review } }, 'Clean ' + size(bytes)),
      el('button', { id: 'clean-again', busy: true, on: { click: () => look(false) } }, 'Scan again')));
    return out;
  }

  function reviewCards() {
    const list = ticked();
    const gone = list.filter((k) => !k.recycle);
    const bin = list.filter((k) => k.recycle);
    const has = (id) => list.some((k) => k.id === id);
    const download = sum(list.filter((k) => k.cost === 'download'), (k) => k.bytes);
    const total = sum(list, (k) => k.bytes);
    const keep = settings().keep || [];
    const lines = [];
    if (download > 0) lines.push('May cost up to ' + size(download) + ' to download again' + moneyNote(download) + '.');
    if (has('traces')) lines.push('You will be signed out of websites' + (keep.length ? ', except the sites you keep' : '') + ', and browsers that are open keep their history until you close them and clean again.');
    if (has('prevwin')) lines.push('After this you can no longer go back to the earlier Windows version.');
    if (has('components')) lines.push('Old Windows update parts can take up to 30 minutes. Take care: afterwards, updates already installed can no longer be removed one by one.');
    if (list.some((k) => k.group === 'windows' || k.group === 'advanced')) lines.push('Windows makes a restore point first, if System Protection is on.');
    const open = c.browsers.length > 0 && !c.skip;
    return el('div', { class: 'card', id: 'clean-review' },
      el('h2', null, gone.length ? 'Delete these for good?' : 'Move these to the recycle bin?'),
      gone.length ? el('p', { class: 'bad' }, 'This cannot be undone.') : null,
      bin.length ? el('p', null, 'Old downloads go to the recycle bin, so you can bring them back.') : null,
      el('ul', null, list.map((k) => el('li', { 'data-kind': k.id }, k.name, ' ', el('span', { class: 'quiet' }, sizeText(k)),
        k.recycle ? Corvane.tag('To the recycle bin') : null))),
      lines.map((line) => el('p', null, line)),
      open ? el('div', { class: 'note warning', id: 'clean-open' },
        el('p', null, 'These are open: ' + c.browsers.map((b) => browserNames[String(b).toLowerCase()] || b).join(', ') + '. Files they use cannot be cleaned.'),
        el('div', { class: 'buttons' },
          el('button', { id: 'clean-close', busy: true, on: { click: closeBrowsers } }, 'Close them for me'),
          el('button', { id: 'clean-skip', on: { click: () => { c.skip = true; Corvane.render(); } } }, 'Skip their locked files'))) : null,
      el('div', { class: 'buttons' },
        el('button', { class: 'main', id: 'clean-run', busy: true, on: { click: run } }, (gone.length ? 'Delete ' : 'Move ') + size(total)),
        el('button', { id: 'clean-back', on: { click: () => { c.step = 'choosing'; Corvane.render(); } } }, 'Back')));
  }

  // A kept site as the plan pages take it: the host name alone, in lower case.
  function siteOf(text) {
    let site = String(text).trim().toLowerCase();
    site = site.replace(/^[a-z][a-z0-9+.-]*:\/\//, '').replace(/[/?#].*$/, '').replace(/:\d+$/, '').replace(/^www\./, '').replace(/\.$/, '');
    return /^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$/.test(site) ? site : '';
  }

  // The typed price: empty is 0, a first comma is a decimal point, up to below a million.
  function priceOf(text) {
    const typed = String(text).trim().replace(',', '.');
    if (typed === '') return 0;
    if (!/^\d+(\.\d*)?$|^\.\d+$/.test(typed)) return null;
    const price = Number(typed);
    return price >= 0 && price < 1000000 ? price : null;
  }

  async function protect(op, folder) {
    const answer = await act({ op, text: folder });
    if (answer && answer.settings) {
      c.settings = answer.settings;
      c.big = null;
      c.groups = null;
      c.keepRow = new Map();
      if (op === 'protectAdd') c.folder = '';
    }
    Corvane.render();
  }

  function settingsCard() {
    const s = settings();
    const keep = s.keep || [];
    const folders = s.protected || [];
    return el('div', { class: 'card', id: 'clean-settings' },
      el('h2', null, 'Clean up settings'),
      el('label', { for: 'clean-price' }, 'Price of 1 GB of data (leave empty to show sizes only)'),
      el('div', { class: 'row' },
        el('input', { id: 'clean-price', inputmode: 'decimal', value: c.price, on: { input: (e, node) => { c.price = node.value; } } }),
        el('button', { class: 'main', id: 'clean-price-save', busy: true, on: { click: () => {
          const price = priceOf(c.price);
          if (price === null) { toast('Type a price such as 8.50, or leave it empty.'); return; }
          save({ ...s, price });
        } } }, 'Save price')),
      el('div', { class: 'row' },
        el('label', { for: 'clean-advanced' }, 'Advanced'),
        el('input', { type: 'checkbox', role: 'switch', id: 'clean-advanced', checked: Boolean(s.advanced), busy: true, on: { change: (e, node) => {
          const on = node.checked;
          if (!on) for (const k of c.kinds) if (k.group === 'advanced') c.ticks.delete(k.id);
          save({ ...s, advanced: on });
        } } })),
      el('p', { class: 'quiet' }, 'Shows kinds that cannot be undone, such as the previous Windows version.'),
      el('h3', null, 'Keep cookies for these sites'),
      el('p', { class: 'quiet' }, 'You stay signed in to these sites when history and cookies are cleared. Close the browser first: a cookie file in use is left whole.'),
      el('div', { class: 'row' },
        el('input', { id: 'clean-site', 'aria-label': 'Site', value: c.site, on: { input: (e, node) => { c.site = node.value; } } }),
        el('button', { class: 'main', id: 'clean-site-add', busy: true, on: { click: async () => {
          const site = siteOf(c.site);
          if (!site) { toast('Type a site name such as example.com.'); return; }
          const answer = await save({ ...s, keep: keep.includes(site) ? keep : [...keep, site] });
          if (answer && answer.ok) { c.site = ''; Corvane.render(); }
        } } }, 'Add')),
      keep.length ? el('ul', { 'data-clean': 'keep' }, keep.map((site) => el('li', { class: 'row' }, site,
        el('button', { class: 'plain', 'data-site': site, busy: true, on: { click: () => save({ ...s, keep: keep.filter((x) => x !== site) }) } }, 'Remove'))))
        : el('p', { class: 'quiet' }, 'No sites yet.'),
      el('h3', null, 'Protected folders'),
      el('p', { class: 'quiet' }, 'Nothing in these folders or below them is listed, moved or deleted by Clean up: not by Old downloads, not by Big and duplicate files, not by a scheduled clean. Use it for family photos or ship\'s papers.'),
      el('label', { for: 'clean-folder' }, 'Folder, with its full name'),
      el('div', { class: 'row' },
        el('input', { id: 'clean-folder', value: c.folder, on: { input: (e, node) => { c.folder = node.value; } } }),
        el('button', { class: 'main', id: 'clean-protect', busy: true, on: { click: () => {
          if (!c.folder.trim()) { toast("Type or paste the folder's full name."); return; }
          protect('protectAdd', c.folder);
        } } }, 'Protect')),
      el('p', { class: 'quiet' }, "Tip: in File Explorer, click the address bar and copy the folder's address."),
      el('ul', { 'data-clean': 'protected' }, folders.map((folder) => el('li', { class: 'row' },
        el('span', null, el('span', { 'aria-hidden': 'true' }, '\u{1F512} '), folder),
        el('button', { class: 'plain', 'data-folder': folder, busy: true, on: { click: () => protect('protectRemove', folder) } }, 'Remove')))));
  }

  Corvane.page('clean', {
    opened() { readSettings(); adopt(); },
    // Held once the progress card is drawn; only the card is written anew meanwhile.
    hold: () => c.step === 'cleaning' && document.getElementById('clean-progress') !== null,
    draw(state) {
      if (c.step === 'scanning') {
        return el('div', { class: 'card', 'aria-live': 'polite' },
          el('p', null, 'Looking at what can be cleaned...'), el('progress', { 'aria-label': 'Looking' }));
      }
      if (c.step === 'cleaning') return progressCard();
      if (c.step === 'reviewing') return reviewCards();
      if (c.step === 'choosing') return [...listCards(state), settingsCard()];
      return [...startCards(), settingsCard()];
    },
    drawn(root) {
      const count = root.querySelector('[data-count]');
      if (!count || c.counted) return;
      c.counted = true;
      const to = Number(count.getAttribute('data-count')) || 0;
      if (window.matchMedia('(prefers-reduced-motion: reduce)').matches || to === 0) return;
      const from = performance.now();
      const step = (now) => {
        const t = Math.min(1, (now - from) / countFor);
        count.textContent = size(Math.round(to * (1 - Math.pow(1 - t, 3))));
        if (t < 1) requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    },
  });

  // ---- Big and duplicate files --------------------------------------------------------------

  const nameOf = (path) => String(path).split(/[\\/]/).pop();
  const folderOf = (path) => String(path).replace(/[\\/][^\\/]*$/, '');
  // Over a list of rows: how many starred photos it keeps, or what to look out for without any.
  function starNote(rows) {
    const starred = rows.filter((r) => r.star).length;
    if (starred) {
      return el('p', { class: 'note', 'data-stars': starred }, '\u2605 Starred photos kept safe: ' + starred
        + '. A photo given stars (right-click, Properties, Details, Rating) is never moved; take its stars off to move it.');
    }
    return el('p', { class: 'note' }, "No starred photo is in this list. The star rating kept inside a photo is what is read; the Photos app's heart is kept by that app alone, so look through the list before you move anything.");
  }

  async function findBig() {
    c.bigTicks = new Set();
    c.bigLooking = true;
    Corvane.render();
    const answer = await ask({ op: 'bigFiles' }, true);
    c.bigLooking = false;
    if (answer.ok) c.big = Array.isArray(answer.big) ? answer.big : [];
    else if (answer.words) toast(answer.words);
    Corvane.render();
  }

  async function recycleOne(row) {
    const yes = await sure('Move this file to the recycle bin?',
      nameOf(row.path) + ', ' + size(row.bytes) + '. You can bring it back from the recycle bin. Space is freed when the bin is emptied.', 'Move to Recycle Bin');
    if (!yes) return;
    const answer = await act({ op: 'recycle', text: 'big', list: [row.path] });
    if (answer && answer.ok && /^1 file/.test(answer.words || '') && c.big) {
      c.big = c.big.filter((r) => r.path !== row.path);
      c.bigTicks.delete(row.path);
    }
    Corvane.render();
  }

  async function recycleTicked() {
    const rows = (c.big || []).filter((r) => c.bigTicks.has(r.path));
    const bytes = sum(rows, (r) => r.bytes);
    const yes = await sure('Move the ticked files to the recycle bin?',
      rows.length + (rows.length === 1 ? ' file, ' : ' files, ') + size(bytes) + '. You can bring them back from the recycle bin. Space is freed when the bin is emptied.', 'Move to Recycle Bin');
    if (!yes) return;
    await act({ op: 'recycle', text: 'big', list: rows.map((r) => r.path) });
    await findBig();
  }

  function bigCard() {
    const rows = c.big || [];
    const free = rows.filter((r) => !r.star);
    const tickedRows = free.filter((r) => c.bigTicks.has(r.path));
    return el('div', { class: 'card', id: 'files-big' },
      el('h2', null, 'Large files'),
      el('p', { class: 'quiet' }, "Files of 100 MB or more in your own folders. Programs' own data and files that are only in the cloud are left out."),
      el('div', { class: 'buttons' }, el('button', { class: 'main', id: 'files-big-find', busy: true, disabled: cleaning(), on: { click: findBig } }, c.big ? 'Look again' : 'Find large files')),
      c.bigLooking ? [el('p', null, 'Looking through your folders...'), el('progress', { 'aria-label': 'Looking' })] : null,
      !c.bigLooking && c.big && !rows.length ? el('p', { class: 'note' }, 'No files of 100 MB or more were found in your folders.') : null,
      !c.bigLooking && rows.length ? [
        starNote(rows),
        free.length > 1 ? el('div', { class: 'buttons' },
          el('button', { class: 'plain', id: 'files-big-all', on: { click: () => { free.forEach((r) => c.bigTicks.add(r.path)); Corvane.render(); } } }, 'Tick all'),
          el('button', { class: 'plain', id: 'files-big-none', on: { click: () => { c.bigTicks = new Set(); Corvane.render(); } } }, 'Untick all'),
          el('button', { class: 'main', id: 'files-big-move', disabled: !tickedRows.length || cleaning(), busy: true, on: { click: recycleTicked } },
            'Move ' + tickedRows.length + ' ticked to the Recycle Bin (' + size(sum(tickedRows, (r) => r.bytes)) + ')')) : null,
        el('ul', { class: 'files-list' }, rows.map((r) => el('li', { class: 'row', 'data-path': r.path },
          r.star ? el('span', { class: 'good' }, '\u2605 Starred. Kept safe.')
            : el('input', { type: 'checkbox', 'aria-label': nameOf(r.path), checked: c.bigTicks.has(r.path),
              on: { change: (e, node) => { if (node.checked) c.bigTicks.add(r.path); else c.bigTicks.delete(r.path); Corvane.render(); } } }),
          el('div', null, el('strong', null, nameOf(r.path)), el('p', { class: 'quiet' }, folderOf(r.path))),
          el('span', null, size(r.bytes)),
          el('button', { class: 'plain', busy: true, on: { click: () => act({ op: 'showFile', path: r.path }) } }, 'Show in folder'),
          r.star ? null : el('button', { class: 'plain', 'data-move': r.path, busy: true, disabled: cleaning(), on: { click: () => recycleOne(r) } }, 'Move to Recycle Bin'))))] : null);
  }

  async function findDupes() {
    c.dupesLooking = true;
    Corvane.render();
    const answer = await ask({ op: 'dupes' }, true);
    c.dupesLooking = false;
    c.keepRow = new Map();
    if (answer.ok) { c.groups = Array.isArray(answer.groups) ? answer.groups : []; c.groupWords = ''; }
    else { c.groups = null; c.groupWords = answer.words || 'The copies could not be compared.'; }
    Corvane.render();
  }

  const keptOf = (g) => c.keepRow.get(g) ?? 0;
  function extras() {
    const out = [];
    (c.groups || []).forEach((group, g) => (group.rows || []).forEach((r, i) => {
      if (i !== keptOf(g) && !r.star) out.push({ path: r.path, bytes: group.bytes });
    }));
    return out;
  }

  async function moveExtras() {
    const list = extras();
    const bytes = sum(list, (x) => x.bytes);
    const yes = await sure('Move the extra copies to the recycle bin?',
      list.length + (list.length === 1 ? ' extra, ' : ' extras, ') + size(bytes) + '. One copy of each stays where it is. You can bring them back from the recycle bin.', 'Move to Recycle Bin');
    if (!yes) return;
    const answer = await act({ op: 'recycle', text: 'dupes', list: list.map((x) => x.path) });
    if (answer && answer.ok) { c.groups = null; c.keepRow = new Map(); }
    Corvane.render();
  }

  function dupesCard() {
    const groups = c.groups || [];
    const list = extras();
    return el('div', { class: 'card', id: 'files-dupes' },
      el('h2', null, 'Duplicate files'),
      el('p', { class: 'quiet' }, 'Identical copies in Documents, Downloads, Pictures, Videos, Music and the desktop. One copy is kept: a photo with stars when there is one, otherwise the oldest, unless you choose another. Files only in the cloud are left out, so nothing is downloaded to compare them.'),
      el('div', { class: 'buttons' }, el('button', { class: 'main', id: 'files-dupes-find', busy: true, disabled: cleaning(), on: { click: findDupes } }, c.groups ? 'Look again' : 'Find duplicates')),
      c.dupesLooking ? [el('p', null, 'Comparing files... This can take a few minutes.'), el('progress', { 'aria-label': 'Comparing' })] : null,
      !c.dupesLooking && c.groupWords ? el('p', { class: 'note warning' }, c.groupWords) : null,
      !c.dupesLooking && c.groups && !groups.length ? el('p', { class: 'note' }, 'No identical copies were found.') : null,
      !c.dupesLooking && groups.length ? [
        starNote(groups.flatMap((g) => g.rows || [])),
        groups.map((group, g) => {
          const rows = group.rows || [];
          return el('fieldset', { class: 'files-group', 'data-group': g },
            el('legend', null, rows.length + ' copies of ' + nameOf(rows[0] ? rows[0].path : '') + ', ' + size(group.bytes) + ' each'),
            rows.map((r, i) => {
              const kept = i === keptOf(g);
              return el('div', { class: 'row', 'data-path': r.path },
                el('input', { type: 'radio', name: 'keep-' + g, id: 'keep-' + g + '-' + i, checked: kept, 'aria-label': 'Keep ' + r.path,
                  on: { change: () => { c.keepRow.set(g, i); Corvane.render(); } } }),
                el('span', null, kept ? (r.star ? 'Keep, starred' : 'Keep') : r.star ? 'Starred. Kept safe.' : 'To the recycle bin'),
                el('span', { class: 'quiet' }, r.path),
                el('button', { class: 'plain', busy: true, on: { click: () => act({ op: 'showFile', path: r.path }) } }, 'Show in folder'));
            }));
        }),
        el('div', { class: 'buttons' },
          el('button', { class: 'main', id: 'files-dupes-move', disabled: !list.length || cleaning(), busy: true, on: { click: moveExtras } },
            'Move ' + list.length + (list.length === 1 ? ' extra' : ' extras') + ' to the Recycle Bin (' + size(sum(list, (x) => x.bytes)) + ')'))] : null);
  }

  // While a clean runs nothing here moves files, and the page says why.
  const cleaningNote = () => (cleaning() ? el('p', { class: 'note', id: 'files-cleaning' },
    'A clean is running. Files can be moved again once it is done.', ' ', el('button', { class: 'link', go: 'clean' }, 'See the clean')) : null);

  Corvane.page('files', { draw: () => [cleaningNote(), bigCard(), dupesCard()] });

  // ---- Startup and apps ---------------------------------------------------------------------

  // Each list shows as soon as its own answer is there.
  function readStartup() {
    c.startup = null;
    c.apps = null;
    ask({ op: 'startupList' }, true).then((a) => { c.startup = a.ok && Array.isArray(a.startup) ? a.startup : []; Corvane.render(); });
    ask({ op: 'appsList' }, true).then((a) => { c.apps = a.ok && Array.isArray(a.apps) ? a.apps : []; Corvane.render(); });
  }

  async function switchStartup(entry, on, undo) {
    const answer = await act({ op: 'startupSet', id: entry.id, on });
    if (answer && answer.ok) {
      if (Array.isArray(answer.startup)) c.startup = answer.startup;
      c.lastSwitch = undo ? null : { id: entry.id, name: entry.name, on };
    }
    Corvane.render();
  }

  async function uninstallApp(app) {
    const yes = await sure('Uninstall ' + app.name + '?', 'Its own uninstaller opens and asks you the rest. Corvane does not remove anything itself.', 'Open its uninstaller');
    if (yes) await act({ op: 'uninstall', id: app.id });
  }

  Corvane.page('startup', {
    opened() { c.lastSwitch = null; readStartup(); },
    draw(state) {
      const last = c.lastSwitch;
      const startup = c.startup;
      const apps = c.apps;
      return [
        last ? el('div', { class: 'note', id: 'startup-undo' },
          el('span', null, last.name + (last.on ? ' starts with Windows again.' : ' no longer starts with Windows.')),
          el('button', { id: 'startup-undo-button', busy: true, on: { click: () => switchStartup(last, !last.on, true) } }, 'Undo')) : null,
        el('div', { class: 'card', id: 'startup-list' },
          el('h2', null, 'Start with Windows'),
          startup === null ? [el('p', { class: 'quiet' }, 'Looking...'), el('progress', { 'aria-label': 'Looking' })]
            : !startup.length ? el('p', { class: 'note' }, 'No programs start with Windows from the usual places.')
              : el('ul', null, startup.map((s) => el('li', { class: 'row', 'data-startup': s.id },
                el('div', null,
                  el('strong', null, s.name), s.machine ? Corvane.tag('For everyone on this PC') : null,
                  el('p', { class: 'quiet' }, s.command),
                  s.locked ? el('p', { class: 'quiet' }, 'Always starts') : null),
                el('input', { type: 'checkbox', role: 'switch', id: 'startup-' + s.id, 'aria-label': s.name, checked: Boolean(s.on), busy: true,
                  disabled: Boolean(s.locked) || (Boolean(s.machine) && !state.canEdit),
                  on: { change: (e, node) => { node.checked = Boolean(s.on); switchStartup(s, !s.on, false); } } }))))),
        el('div', { class: 'card', id: 'startup-apps' },
          el('h2', null, 'Installed apps'),
          el('p', { class: 'quiet' }, "Largest first, as the programs told Windows. Uninstall opens the program's own uninstaller."),
          el('div', { class: 'buttons' }, el('button', { id: 'startup-open-apps', busy: true, on: { click: () => act({ op: 'openSettings', text: 'apps' }) } }, "Open Windows' list of apps")),
          apps === null ? [el('p', { class: 'quiet' }, 'Looking...'), el('progress', { 'aria-label': 'Looking' })]
            : !apps.length ? el('p', { class: 'note' }, "Windows' list of apps could not be read.")
              : el('ul', null, apps.map((a) => el('li', { class: 'row', 'data-app': a.id },
                el('div', null, el('strong', null, a.name),
                  el('p', { class: 'quiet' }, [a.publisher, a.date ? 'installed ' + a.date : ''].filter(Boolean).join(', '))),
                a.bytes > 0 ? el('span', null, size(a.bytes)) : null,
                a.remove ? el('button', { class: 'plain', busy: true, on: { click: () => uninstallApp(a) } }, 'Uninstall') : null)))),
      ];
    },
  });

  // ---- History ------------------------------------------------------------------------------

  const dayMonth = (seconds) => new Date(seconds * 1000).toLocaleDateString(undefined, { day: 'numeric', month: 'long' });

  async function readHistory() {
    const answer = await ask({ op: 'cleanHistory' }, true);
    if (!answer.ok) { if (answer.words) toast(answer.words); return; }
    c.history = { history: Array.isArray(answer.history) ? answer.history : [], scheduled: Boolean(answer.scheduled) };
    if (answer.settings) c.settings = answer.settings;
    Corvane.render();
    const costly = c.history.history.slice(0, 5).filter((h) => Array.isArray(h.programs) && h.programs.length);
    for (const h of costly) {
      if (c.costs.has(h.when)) continue;
      c.costs.set(h.when, null);
      ask({ op: 'cleanCost', after: h.when, list: h.programs }, true).then((cost) => { c.costs.set(h.when, cost); Corvane.render(); });
    }
  }

  function costText(h) {
    const answer = c.costs.get(h.when);
    if (!answer) return 'Looking...';
    const cost = answer.cost;
    if (!cost) return answer.words || '';
    if (!cost.ready) return 'Ready on ' + dayMonth(h.when + week) + ', a week after the clean.';
    if (!cost.known) return 'This PC kept no data counts for those days.';
    return 'In the week after the clean on ' + dayMonth(h.when) + ', these programs used ' + size(cost.after) + '; the week before, ' + size(cost.before) + '.';
  }

  async function schedule(text) {
    const answer = await act({ op: 'cleanSchedule', text });
    if (answer && answer.ok) {
      if (answer.settings) c.settings = answer.settings;
      if (c.history) c.history.scheduled = Boolean(answer.scheduled);
    }
    Corvane.render();
  }

  Corvane.page('history', {
    opened() { c.history = null; c.costs = new Map(); readHistory(); },
    draw() {
      const list = c.history ? c.history.history : [];
      const stored = settings().schedule || '';
      const costly = list.slice(0, 5).filter((h) => Array.isArray(h.programs) && h.programs.length);
      return [
        list.length ? el('div', { class: 'cards' },
          el('div', { class: 'card', id: 'history-freed' }, el('h2', null, 'Freed so far'), el('p', null, size(sum(list, (h) => h.freed)))),
          el('div', { class: 'card', id: 'history-count' }, el('h2', null, 'Cleans'), el('p', null, String(list.length)), el('p', { class: 'quiet' }, 'Newest first'))) : null,
        list.length > 2 ? bars('Biggest cleans', [...list].sort((a, b) => b.freed - a.freed).map((h) => [Corvane.when(h.when), h.freed, size(h.freed)])) : null,
        el('div', { class: 'card', id: 'history-cleans' },
          el('h2', null, 'Cleans'),
          c.history === null ? el('p', { class: 'quiet' }, 'Looking...')
            : !list.length ? el('p', { class: 'note' }, 'No cleans yet.')
              : el('ul', null, list.map((h) => el('li', { class: 'row', 'data-when': h.when },
                el('div', null,
                  el('strong', null, Corvane.when(h.when)), h.scheduled ? Corvane.tag('Scheduled') : null,
                  el('p', { class: 'quiet' }, ((h.kinds || []).length ? h.kinds.join(', ') : 'Nothing to clean') + (h.cost > 0 ? '. May cost up to ' + size(h.cost) + ' to download again' : ''))),
                el('span', null, size(h.freed)))))),
        el('div', { class: 'card', id: 'history-cost' },
          el('h2', null, 'What the clean cost after a week'),
          costly.length ? el('ul', null, costly.map((h) => el('li', { 'data-when': h.when },
            el('strong', null, dayMonth(h.when) + ': ' + size(h.cost) + ' that may be downloaded again'),
            el('p', null, costText(h)))))
            : el('p', { class: 'quiet' }, 'No clean yet removed anything that is downloaded again.')),
        el('div', { class: 'card', id: 'history-schedule' },
          el('h2', null, 'Scheduled safe clean'),
          el('p', { class: 'quiet' }, 'It cleans only what is free to clean: temporary files, picture previews and crash records, the graphics cache and Windows\' crash records. Never the recycle bin and never anything that costs data. It runs at 12:30 while you are signed in, also on battery; when the PC was off then, at the next sign-in. Each person at the PC sets their own.'),
          el('div', { class: 'buttons', role: 'group', 'aria-label': 'Scheduled safe clean' },
            [['off', 'Off'], ['daily', 'Daily'], ['weekly', 'Weekly']].map(([value, label]) =>
              el('button', { id: 'schedule-' + value, 'aria-pressed': (stored || 'off') === value ? 'true' : 'false', busy: true, on: { click: () => schedule(value) } }, label))),
          stored && stored !== 'off' && c.history && !c.history.scheduled
            ? el('p', { class: 'note warning', id: 'schedule-lost' }, 'Task Scheduler does not have this clean any more. Choose Daily or Weekly again.') : null),
      ];
    },
  });
})();
