// The Quick start page: the service's view of which programs are rarely used yet go online,
// read each time the page opens, with ticks to block them in one step and one step of undo.
(() => {
  const C = window.Corvane;
  const { el } = C;

  const kinds = [
    ['suggested', 'Rarely used, still using data', true],
    ['quiet', 'Rarely used, little data lately', true],
    ['sometimes', 'Used now and then', true],
    ['often', 'Used often: never touched', false],
    ['kept', 'Always kept on', false],
  ];
  const tickable = new Set(kinds.filter(([, , t]) => t).map(([k]) => k));
  const folded = new Set(['often', 'kept']);

  let view = null;
  let ticked = new Set();
  let shown = new Set();
  let reading = 0;

  const emptyView = () => ({ watching: -1, rows: [], canUndo: false });

  async function read() {
    const mine = ++reading;
    const answer = await C.ask({ op: 'quickStart' }, true);
    if (mine !== reading) return;
    take(answer.quick);
    ticked = new Set(view.rows.filter((r) => r.kind === 'suggested').map((r) => r.id));
    C.render();
  }

  function take(quick) {
    view = quick && typeof quick === 'object' ? { ...emptyView(), ...quick } : emptyView();
    if (!Array.isArray(view.rows)) view.rows = [];
  }

  async function change(request) {
    const answer = await C.gated(request);
    if (!answer || !answer.ok) return;
    take(answer.quick);
    ticked = new Set();
    C.render();
  }

  // Before the foreground watch has its first 3 days, a program not seen in front may still be
  // one used every day: the page knows no history to claim.
  const useKnown = () => view.watching >= 3;

  function lastUse(days) {
    if (days < 0 || days >= 14) return useKnown() ? 'Not used in the last 14 days' : 'Not known yet when it was last used';
    if (days === 0) return 'Used today';
    return `Last used ${C.count(days, 'day', 'days')} ago`;
  }

  function rowLine(row) {
    const unused = useKnown() && (row.days < 0 || row.days >= 14);
    const data = `${C.size(row.bytes)} in 14 days${unused ? ' without being used' : ''}`;
    return [row.keep, lastUse(row.days), data].filter(Boolean).join('. ');
  }

  function banner() {
    if (view.watching < 0) {
      return el('p', { class: 'note' }, 'Corvane has not yet seen which programs you open. It learns from now on, while you are signed in.'
        + ' Windows keeps no such record, so for the first 3 days nothing is ticked for you.');
    }
    if (view.watching < 3) {
      return el('p', { class: 'note' }, `Corvane has been learning which programs you open since ${view.since}.`
        + ' Windows keeps no such record, so for the first 3 days nothing is ticked for you.');
    }
    if (view.watching <= 13) return el('p', { class: 'note' }, `Learning since ${view.since}: "rarely used" means not in front since then.`);
    return null;
  }

  // A kind with no program here has no card: the bar above already counts it as none.
  function kindCard(state, [kind, title, canTick]) {
    const rows = view.rows.filter((r) => r.kind === kind);
    if (!rows.length) return null;
    const ticks = canTick && state.canEdit;
    const hidden = folded.has(kind) && !shown.has(kind);
    const set = (on) => { rows.forEach((r) => (on ? ticked.add(r.id) : ticked.delete(r.id))); C.render(); };
    return el('section', { class: 'card', 'data-kind': kind, 'aria-labelledby': `quick-${kind}` },
      el('div', { class: 'row spread' },
        el('h2', { id: `quick-${kind}` }, title, ' ', el('span', { class: 'quiet' }, String(rows.length))),
        folded.has(kind)
          ? el('button', { class: 'plain', 'aria-expanded': hidden ? 'false' : 'true', 'data-fold': kind,
            on: { click() { if (hidden) shown.add(kind); else shown.delete(kind); C.render(); } } }, hidden ? 'Show' : 'Hide')
          : null),
      !hidden && ticks && rows.length ? el('div', { class: 'row' },
        el('button', { class: 'plain', on: { click() { set(true); } } }, 'Tick all'),
        el('button', { class: 'plain', on: { click() { set(false); } } }, 'Untick all')) : null,
      hidden ? null : el('ul', { class: 'programs' }, rows.map((row) => el('li', { 'data-quick': row.id },
        el('div', { class: 'row program-head' },
          ticks ? el('input', { type: 'checkbox', class: 'tick', 'aria-label': `Tick ${row.name}`, 'data-tick': row.id, checked: ticked.has(row.id),
            on: { change(event, node) { if (node.checked) ticked.add(row.id); else ticked.delete(row.id); C.render(); } } }) : null,
          el('strong', null, row.name)),
        el('p', null, rowLine(row)),
        el('p', { class: 'quiet' }, row.note)))));
  }

  function draw(state) {
    if (!view) return [C.staffNote(state), C.loading('Reading your programs and the last 14 days.')];
    const rows = view.rows;
    const count = (kind) => rows.filter((r) => r.kind === kind).length;
    const chosen = rows.filter((r) => tickable.has(r.kind) && ticked.has(r.id)).map((r) => r.id);
    return [
      C.staffNote(state),
      banner(),
      view.canUndo && state.canEdit ? el('div', { class: 'note row spread' },
        el('span', null, 'The last Quick start can be undone.'),
        el('button', { busy: true, on: { click() { change({ op: 'quickUndo' }); } } }, 'Undo')) : null,
      C.bar(`${C.count(rows.length, 'program', 'programs')} looked at`, [
        { label: 'Rarely used, still using data', n: count('suggested'), kind: 'bad' },
        { label: 'Rarely used, quiet', n: count('quiet'), kind: 'warning' },
        { label: 'Left as they are', n: rows.length - count('suggested') - count('quiet'), kind: 'good' },
      ]),
      count('suggested') + count('quiet') === 0
        ? el('p', { class: 'note good' }, 'Nothing to do: every program you rarely use is quiet or already resting.') : null,
      kinds.map((k) => kindCard(state, k)),
      state.canEdit ? el('div', { class: 'card stays' },
        el('p', null, 'The ticked programs are blocked. Allow them again on the Programs page, or press Undo here.'),
        el('button', { class: 'main', id: 'quick-apply', busy: true, disabled: chosen.length === 0,
          on: { click() { change({ op: 'quickApply', list: chosen }); } } }, `Block ${C.count(chosen.length, 'program', 'programs')}`)) : null,
    ];
  }

  C.page('quick', {
    draw,
    opened() { view = null; ticked = new Set(); shown = new Set(); read(); },
  });
})();
