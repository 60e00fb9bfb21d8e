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
  // Windows' own "system" process carries the network traffic of Windows itself (file sharing,
  // the network's own set-up): blocking it, taking it off the list or moving it out of the
  // System group would break the PC's network, so none of them is offered.
  const windowsOwn = (program) => program.id === 'win:system';

  function folders(program) {
    const all = program.folders || [];
    if (!all.length) return null;
    const more = all.length > 1 ? ` and ${all.length - 1} more` : '';
    return el('p', { class: 'quiet folder', title: all.join('\n') }, C.path(all[0]), more);
  }

  function tickBox(program) {
    return el('input', {
      type: 'checkbox', class: 'tick', 'data-tick': program.id, 'data-slot': 'tick', 'aria-label': `Tick ${program.name}`,
      checked: ticked.has(program.id),
      on: { change(event, node) { if (node.checked) ticked.add(program.id); else ticked.delete(program.id); C.render(); } },
    });
  }

  // A row's menu closes once something in it was chosen, when the click goes elsewhere, and
  // with Escape (the focus back on its "More"); one menu is open at a time.
  // A menu closed with the focus inside leaves it on its "More", so the keyboard user stays on the row.
  function closeMenus(except) {
    for (const menu of document.querySelectorAll('details.menu[open]')) {
      if (menu === except) continue;
      const summary = menu.querySelector(':scope > summary');
      if (menu.contains(document.activeElement) && document.activeElement !== summary) summary.focus({ preventScroll: true });
      menu.open = false;
    }
  }
  // On the window, before the click reaches the shell's handler of the button, so that a
  // question the choice asks first gives the focus back to the row's "More" when it closes.
  window.addEventListener('click', (event) => {
    const menu = event.target.closest && event.target.closest('details.menu');
    if (!menu) { closeMenus(null); return; }
    closeMenus(menu);
    if (event.target.closest('.menu-box button')) closeMenus(null);
  }, true);
  document.addEventListener('keydown', (event) => {
    const menu = event.key === 'Escape' && event.target.closest && event.target.closest('details.menu[open]');
    if (!menu) return;
    event.preventDefault();
    menu.open = false;
    menu.querySelector('summary').focus();
  });

  async function move(program, node) {
    closeMenus(null);
    const answer = await C.gated({ op: 'move', id: program.id, group: node.value });
    if (!answer || !answer.ok) node.value = program.group;
  }

  // The one choice a row shows: the other side of where the program stands now.
  function mainChoice(program) {
    if (program.allowed && windowsOwn(program)) return null;
    const [allow, label] = program.allowed ? ['no', 'Block'] : ['yes', 'Allow'];
    return el('button', {
      class: 'choice-main', 'data-choice': allow, 'data-slot': 'main', 'aria-label': `${label} ${program.name}`,
      send: { op: 'program', id: program.id, allow },
    }, label);
  }

  // The rest, behind "More": the three rules with the one in force pressed, the group and the
  // removal from the list.
  function moreMenu(state, program) {
    const own = windowsOwn(program);
    const offered = rules.filter(([allow]) => !(own && allow === 'no'));
    return el('details', { class: 'menu', 'data-menu': program.id, 'data-slot': 'more' },
      el('summary', { 'aria-label': `More for ${program.name}`, 'data-more': program.id }, 'More'),
      el('div', { class: 'menu-box' },
        el('div', { class: 'row', role: 'group', 'aria-label': `Rule for ${program.name}` },
          offered.map(([allow, label]) => el('button', {
            'aria-pressed': (program.rule || 'group') === allow ? 'true' : 'false', 'data-rule': allow,
            'aria-label': `Rule for ${program.name}: ${label}`,
            send: { op: 'program', id: program.id, allow },
          }, label))),
        own ? el('p', { class: 'quiet' }, 'Part of Windows: it stays in the System group and on the list.') : [
          el('label', { class: 'menu-line' }, 'Group ',
            el('select', {
              'aria-label': `Group of ${program.name}`, 'data-move': program.id, value: program.group, busy: true,
              on: { change(event, node) { move(program, node); } },
            }, C.groups.map((g) => el('option', { value: g }, C.groupName(g))))),
          el('button', {
            class: 'plain', 'data-forget': program.id, 'aria-label': `Remove from the list: ${program.name}`,
            send: { op: 'forget', id: program.id },
          }, 'Remove from the list')]));
  }

  function choices(state, program) {
    if (!state.canEdit) {
      if (state.enrolled && !program.allowed) {
        return el('div', { class: 'choices' }, el('button', {
          'data-slot': 'ask', 'aria-label': `Ask the admin to unblock ${program.name}`, send: { op: 'ask', id: program.id },
        }, 'Ask the admin to unblock'));
      }
      return null;
    }
    return el('div', { class: 'choices' }, mainChoice(program), moreMenu(state, program));
  }

  const ruleWords = { yes: 'Its own rule: allowed.', no: 'Its own rule: blocked.' };
  // A reason that only repeats the row's tag, and the note of a program nothing is known about,
  // say nothing, so the row leaves them out.
  const saysNothing = (text) => ['Allowed.', 'Blocked.', 'Program.'].includes(String(text || '').trim());

  function programRow(state, program) {
    return el('li', { class: 'program', 'data-program': program.id, 'data-row': program.id },
      state.canEdit && !windowsOwn(program) ? tickBox(program) : el('span'),
      el('div', { class: 'program-about' },
        el('div', { class: 'program-head' },
          el('strong', { class: 'long' }, program.name),
          program.allowed ? C.tag('Allowed', 'good') : C.tag('Blocked', 'bad')),
        saysNothing(program.why) && saysNothing(program.note) ? null : el('p', null,
          saysNothing(program.why) ? null : program.why,
          program.note && !saysNothing(program.note) ? el('span', { class: 'quiet' }, ' ', program.note) : null),
        ruleWords[program.rule] && !state.canEdit ? el('p', { class: 'quiet' }, ruleWords[program.rule]) : null,
        folders(program)),
      choices(state, program));
  }

  const groupSays = (group) => `${C.count(group.count, 'program', 'programs')}. `
    + (group.allowed ? 'Allowed unless set otherwise.' : 'Blocked unless set otherwise.');

  // A group's card: its name, count and rule on one line with its switch, then its programs.
  function groupCard(state, group, mine) {
    const name = C.groupName(group.id);
    const tickable = mine.filter((p) => !windowsOwn(p));
    const all = tickable.every((p) => ticked.has(p.id));
    return el('section', { class: 'card group', 'data-group': group.id, 'aria-label': name },
      el('div', { class: 'group-head' },
        el('h2', null, name),
        el('p', { class: 'quiet' }, groupSays(group)),
        state.canEdit && tickable.length ? el('button', {
          class: 'plain', 'data-tick-group': group.id, 'aria-label': `${all ? 'Untick' : 'Tick'} all in ${name}`,
          on: { click() { tickable.forEach((p) => (all ? ticked.delete(p.id) : ticked.add(p.id))); C.render(); } },
        }, all ? 'Untick all' : 'Tick all') : null,
        C.toggle(`${name} allowed`, group.allowed, { op: 'group', group: group.id, on: !group.allowed }, !state.canEdit)),
      el('ul', { class: 'programs' }, mine.map((p) => programRow(state, p))));
  }

  // Groups that hold no program yet: one line each, with their switch, in one card.
  function emptyGroups(state, groups) {
    if (!groups.length) return null;
    return el('section', { class: 'card', id: 'empty-groups', 'aria-labelledby': 'empty-groups-title' },
      el('h2', { id: 'empty-groups-title' }, 'Groups with no programs yet'),
      el('ul', { class: 'switch-lines' }, groups.map((group) => {
        const name = C.groupName(group.id);
        return el('li', { class: 'switch-line', 'data-group': group.id },
          C.toggle(`${name} allowed`, group.allowed, { op: 'group', group: group.id, on: !group.allowed }, !state.canEdit),
          el('span', null, el('strong', null, name), ' ',
            el('span', { class: 'quiet' }, group.allowed ? 'Allowed unless set otherwise.' : 'Blocked unless set otherwise.')));
      })));
  }

  async function moveTicked() {
    const answer = await C.gated({ op: 'moveMany', list: Array.from(ticked), group: moveTo });
    if (answer && answer.ok) ticked.clear();
    C.render();
  }

  function moveCard() {
    return el('div', { class: 'program-move', 'aria-labelledby': 'move-title', role: 'group' },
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

  // One card per group that shows programs, in the state's order; the groups without any (while
  // not searching) as lines of one card after them.
  function groupCards(state, shown) {
    const groups = state.groups || [];
    const mineOf = (g) => shown.filter((p) => p.group === g.id);
    const full = groups.filter((g) => mineOf(g).length > 0);
    const empty = search ? [] : groups.filter((g) => !mineOf(g).length);
    return [full.map((g) => groupCard(state, g, mineOf(g))), emptyGroups(state, empty)];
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
        // Finding and moving share one card: both work on the lists below.
        el('div', { class: 'card program-tools' },
          el('div', { class: 'program-find' },
            el('label', { for: 'program-search' }, 'Find a program'),
            el('input', {
              id: 'program-search', type: 'search', 'data-search': '', autocomplete: 'off', spellcheck: 'false', value: search,
              on: { input(event, node) { search = node.value; C.render(); } },
            })),
          state.canEdit ? moveCard() : null),
        netCard(state),
        groupCards(state, shown),
      ];
    },
  });
})();
