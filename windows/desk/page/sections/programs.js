// The Programs page: every program of the book in its group, with its own rule, its group and
// its removal, the group switches, moving several programs at once and the network-connection
// switch. Drawn from the state; the ticks, the group to move them to and the search are the
// page's own.
(() => {
  const C = window.Corvane;
  const { el } = C;

  const ticked = new Set();
  let moveTo = 'other';
  let search = '';

  const rules = [['yes', 'Allow'], ['group', 'Same as group'], ['no', 'Block']];

  function folders(program) {
    const all = program.folders || [];
    if (!all.length) return null;
    const more = all.length > 1 ? ` and ${all.length - 1} more` : '';
    return el('p', { class: 'quiet folder', title: all.join('\n') }, all[0] + more);
  }

  function tickBox(program) {
    return el('input', {
      type: 'checkbox', class: 'tick', 'data-tick': program.id, 'aria-label': `Tick ${program.name}`,
      checked: ticked.has(program.id),
      on: { change(event, node) { if (node.checked) ticked.add(program.id); else ticked.delete(program.id); C.render(); } },
    });
  }

  async function move(program, node) {
    const answer = await C.gated({ op: 'move', id: program.id, group: node.value });
    if (!answer || !answer.ok) node.value = program.group;
  }

  function ruleButtons(state, program) {
    if (!state.canEdit) {
      if (state.enrolled && !program.allowed) {
        return el('div', { class: 'row' }, el('button', { send: { op: 'ask', id: program.id } }, 'Ask the admin to unblock'));
      }
      return el('div', { class: 'row', role: 'group', 'aria-label': `Rule for ${program.name}` },
        rules.map(([allow, label]) => el('button', { 'aria-pressed': (program.rule || 'group') === allow ? 'true' : 'false', disabled: true }, label)));
    }
    return el('div', { class: 'row', role: 'group', 'aria-label': `Rule for ${program.name}` },
      rules.map(([allow, label]) => el('button', {
        'aria-pressed': (program.rule || 'group') === allow ? 'true' : 'false',
        send: { op: 'program', id: program.id, allow },
      }, label)),
      el('select', {
        'aria-label': `Group of ${program.name}`, 'data-move': program.id, value: program.group, busy: true,
        on: { change(event, node) { move(program, node); } },
      }, C.groups.map((g) => el('option', { value: g }, C.groupName(g)))),
      el('button', { send: { op: 'forget', id: program.id } }, 'Remove'));
  }

  function programRow(state, program) {
    return el('li', { class: 'program', 'data-program': program.id },
      el('div', { class: 'row program-head' },
        state.canEdit ? tickBox(program) : null,
        el('strong', null, program.name),
        program.allowed ? C.tag('Allowed', 'good') : C.tag('Blocked', 'bad')),
      el('p', null, program.why),
      el('p', { class: 'quiet' }, program.note),
      folders(program),
      ruleButtons(state, program));
  }

  function groupCard(state, group, shown) {
    const mine = shown.filter((p) => p.group === group.id);
    if (search && !mine.length) return null;
    const name = C.groupName(group.id);
    return el('section', { class: 'card group', 'data-group': group.id, 'aria-label': name },
      el('div', { class: 'row spread' },
        el('h2', null, name),
        C.toggle(`${name} allowed`, group.allowed, { op: 'group', group: group.id, on: !group.allowed }, !state.canEdit)),
      el('p', { class: 'quiet' }, `${C.count(group.count, 'program', 'programs')}. `
        + (group.allowed ? 'Allowed unless set otherwise.' : 'Blocked unless set otherwise.')),
      state.canEdit && mine.length ? el('div', { class: 'row' },
        el('button', { class: 'plain', on: { click() { mine.forEach((p) => ticked.add(p.id)); C.render(); } } }, 'Tick all'),
        el('button', { class: 'plain', on: { click() { mine.forEach((p) => ticked.delete(p.id)); C.render(); } } }, 'Untick all')) : null,
      mine.length
        ? el('ul', { class: 'programs' }, mine.map((p) => programRow(state, p)))
        : el('p', { class: 'quiet' }, 'No programs in this group yet.'));
  }

  async function moveTicked() {
    const answer = await C.gated({ op: 'moveMany', list: Array.from(ticked), group: moveTo });
    if (answer && answer.ok) ticked.clear();
    C.render();
  }

  function moveCard() {
    return el('section', { class: 'card', 'aria-labelledby': 'move-title' },
      el('h2', { id: 'move-title' }, 'Move several at once'),
      el('p', { class: 'quiet' }, `Tick programs below, choose a group and press Move. ${C.count(ticked.size, 'program', 'programs')} ticked.`),
      el('div', { class: 'row' },
        el('label', { for: 'move-to' }, 'Move to'),
        el('select', {
          id: 'move-to', value: moveTo,
          on: { change(event, node) { moveTo = node.value; } },
        }, C.groups.map((g) => el('option', { value: g }, C.groupName(g)))),
        el('button', { class: 'main', id: 'move-ticked', busy: true, disabled: ticked.size === 0, on: { click: moveTicked } }, 'Move'),
        el('button', { class: 'plain', on: { click() { ticked.clear(); C.render(); } } }, 'Untick all')));
  }

  function netCard(state) {
    const parts = (state.netParts || []).join(' and ');
    return el('section', { class: 'card', 'aria-labelledby': 'net-title' },
      el('div', { class: 'row spread' },
        el('h2', { id: 'net-title' }, 'Network connection',
          state.keepNet ? C.tag('Always on', 'good') : C.tag('Follows your rules')),
        C.toggle('Keep the network connection always on', state.keepNet, { op: 'keepNet', on: !state.keepNet }, !state.canEdit)),
      el('p', null, state.keepNet
        ? `Windows' own network parts (${parts}) stay connected whatever the System group says, so the PC keeps its connection.`
        : `Windows' own network parts (${parts}) follow the System group and your rules.`));
  }

  C.page('programs', {
    draw(state) {
      const programs = state.programs || [];
      const known = new Set(programs.map((p) => p.id));
      for (const id of Array.from(ticked)) if (!known.has(id)) ticked.delete(id);
      const typed = search.toLowerCase();
      const shown = typed ? programs.filter((p) => p.name.toLowerCase().includes(typed)) : programs;
      const allowed = programs.filter((p) => p.allowed).length;
      return [
        C.staffNote(state),
        C.bar(`${C.count(programs.length, 'program', 'programs')} on this PC`,
          [{ label: 'Allowed', n: allowed, kind: 'good' }, { label: 'Blocked', n: programs.length - allowed, kind: 'bad' }]),
        el('div', { class: 'cards' },
          el('div', { class: 'card' }, el('h2', null, 'Quick start'),
            el('p', null, 'Block the programs you rarely use that still use data.'),
            el('button', { go: 'quick' }, 'Open Quick start')),
          el('div', { class: 'card' }, el('h2', null, 'Sort into groups'),
            el('p', null, 'Move programs that sit in the wrong group.'),
            el('button', { go: 'sort' }, 'Open Sort into groups'))),
        el('div', { class: 'card' },
          el('label', { for: 'program-search' }, 'Find a program'),
          el('input', {
            id: 'program-search', type: 'search', 'data-search': '', autocomplete: 'off', spellcheck: 'false', value: search,
            on: { input(event, node) { search = node.value; C.render(); } },
          })),
        state.canEdit ? moveCard() : null,
        netCard(state),
        (state.groups || []).map((g) => groupCard(state, g, shown)),
      ];
    },
  });
})();
