// The Sort into groups page: the moves the service proposes, read each time the page opens,
// every one ticked, applied in one step with one step of undo.
(() => {
  const C = window.Corvane;
  const { el } = C;

  let view = null;
  let ticked = new Set();
  let reading = 0;

  // A group the page does not know is shown by its id.
  const groupName = (id) => (C.groups.includes(id) ? C.groupName(id) : id);

  function take(sort) {
    view = sort && typeof sort === 'object' ? { moves: [], canUndo: false, ...sort } : { moves: [], canUndo: false };
    if (!Array.isArray(view.moves)) view.moves = [];
  }

  async function read() {
    const mine = ++reading;
    const answer = await C.ask({ op: 'sortPreview' }, true);
    if (mine !== reading) return;
    take(answer.sort);
    ticked = new Set(view.moves.map((m) => m.id));
    C.render();
  }

  async function change(request, tickAll) {
    const answer = await C.gated(request);
    if (!answer) return;
    if (answer.sort) take(answer.sort);
    if (!answer.ok) { C.render(); return; }
    ticked = tickAll ? new Set(view.moves.map((m) => m.id)) : new Set();
    C.render();
  }

  function draw(state) {
    if (!view) return [C.staffNote(state), C.loading('Looking at your programs.')];
    const moves = view.moves;
    const chosen = moves.filter((m) => ticked.has(m.id)).map((m) => m.id);
    const set = (on) => { moves.forEach((m) => (on ? ticked.add(m.id) : ticked.delete(m.id))); C.render(); };
    return [
      C.staffNote(state),
      view.canUndo && state.canEdit ? el('div', { class: 'note row spread' },
        el('span', null, 'The last sorting can be undone.'),
        el('button', { busy: true, on: { click() { change({ op: 'sortUndo' }, true); } } }, 'Undo')) : null,
      moves.length === 0
        ? el('p', { class: 'note good' }, 'Every program Corvane knows is already in its group.')
        : el('section', { class: 'card', 'aria-labelledby': 'sort-title' },
          el('div', { class: 'row spread' },
            el('h2', { id: 'sort-title' }, C.count(moves.length, 'program', 'programs'), ' in another group than expected'),
            state.canEdit ? el('div', { class: 'row' },
              el('button', { class: 'plain', on: { click() { set(true); } } }, 'Tick all'),
              el('button', { class: 'plain', on: { click() { set(false); } } }, 'Untick all')) : null),
          el('ul', { class: 'programs' }, moves.map((m) => el('li', { class: 'row', 'data-sort': m.id },
            state.canEdit ? el('input', { type: 'checkbox', class: 'tick', 'aria-label': `Tick ${m.name}`, 'data-tick': m.id, checked: ticked.has(m.id),
              on: { change(event, node) { if (node.checked) ticked.add(m.id); else ticked.delete(m.id); C.render(); } } }) : null,
            el('strong', null, m.name),
            el('span', { class: 'quiet' }, `${groupName(m.from)} to ${groupName(m.to)}`)))),
          state.canEdit ? el('div', { class: 'stays' },
            el('p', null, "The ticked programs move to their groups and follow that group's rule. Undo puts them back."),
            el('button', { class: 'main', id: 'sort-apply', busy: true, disabled: chosen.length === 0,
              on: { click() { change({ op: 'sortApply', list: chosen }, false); } } }, `Move ${C.count(chosen.length, 'program', 'programs')}`)) : null),
    ];
  }

  C.page('sort', {
    draw,
    opened() { view = null; ticked = new Set(); read(); },
  });
})();
