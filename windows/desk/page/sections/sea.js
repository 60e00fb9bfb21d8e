// At sea: the switch and the list of groups and single programs that may still use data.
(() => {
  const C = window.Corvane;
  const { el } = C;

  function groupRows(s) {
    const groups = Array.isArray(s.groups) ? s.groups : [];
    return groups.map((g) => {
      const count = Number(g.count) || 0;
      return el('li', { class: 'switch-line' },
        C.toggle(`${C.groupName(g.id)} on the At sea list`, g.sea, { op: 'seaList', group: g.id, on: !g.sea }, !s.canEdit),
        el('span', null, C.groupName(g.id), ', ', el('span', { class: 'quiet' }, C.count(count, 'program', 'programs'))));
    });
  }

  function programRows(s) {
    const programs = Array.isArray(s.programs) ? s.programs : [];
    if (!programs.length) return el('p', { class: 'quiet' }, 'No programs yet.');
    return el('ul', { id: 'sea-programs', class: 'switch-lines' }, programs.map((p) => el('li', { class: 'switch-line' },
      C.toggle(`${p.name || p.id} on the At sea list`, p.sea, { op: 'seaList', id: p.id, on: !p.sea }, !s.canEdit),
      el('span', null, p.name || p.id, ', ', el('span', { class: 'quiet' }, `in ${C.groupName(p.group)}`)))));
  }

  C.page('sea', {
    draw: (s) => [
      el('div', { class: 'card' },
        el('p', null, 'At sea only what is on the list below may use data. Windows Update, the Store and Edge\'s updater are held back even when System is on the list. Microsoft Defender\'s definitions wait too, so let updates through under Programs, Updates when you are at a good link.'),
        C.staffNote(s)),
      el('div', { class: 'card' },
        el('div', { class: 'switch-line' },
          C.toggle('At sea mode', s.atSea, { op: 'sea', on: !s.atSea }),
          el('h2', null, 'At sea mode', C.tag(s.atSea ? 'On' : 'Off', s.atSea ? 'warning' : null)))),
      el('div', { class: 'card' },
        el('h2', null, 'Groups on the At sea list'),
        el('ul', { id: 'sea-groups', class: 'switch-lines' }, groupRows(s))),
      el('div', { class: 'card' },
        el('h2', null, 'Single programs on the At sea list'),
        programRows(s)),
    ],
  });
})();
