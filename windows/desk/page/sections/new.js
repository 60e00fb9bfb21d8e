// The New programs page: the learning card, the programs that joined while learning, and the
// programs waiting for a yes or a no. Drawn from the state alone.
(() => {
  const C = window.Corvane;
  const { el } = C;

  function learningCard(state) {
    const learning = Boolean(state.learnUntil);
    const firstDay = learning && state.welcome;
    let words;
    let button;
    if (firstDay) {
      words = `On until ${state.learnUntil}. For the first day, every program you open may go online and joins the list by itself.`;
      button = 'End the first day now';
    } else if (learning) {
      words = `On until ${state.learnUntil}. Programs that go online join the list by themselves; you look through them after.`;
      button = 'Stop learning';
    } else {
      words = 'For one hour no new program is stopped: use the PC as you usually do, and look through what joined after. '
        + 'A known name in a new folder still waits for your answer.';
      button = 'Start the learning hour';
    }
    return el('section', { class: 'card', 'aria-labelledby': 'learn-title' },
      el('h2', { id: 'learn-title' }, firstDay ? 'First day' : 'Learning hour'),
      el('p', null, words),
      el('button', { class: learning ? null : 'main', send: { op: 'learn', on: !learning } }, button));
  }

  function learnedCard(state) {
    const learned = state.learned || [];
    if (!learned.length) return null;
    return el('section', { class: 'card', 'aria-labelledby': 'learned-title' },
      el('div', { class: 'row spread' },
        el('h2', { id: 'learned-title' }, 'Joined while learning'),
        el('span', { class: 'quiet' }, C.count(learned.length, 'program', 'programs')),
        state.canEdit ? el('button', { class: 'main', send: { op: 'learnedKeep' } }, 'Keep all') : null),
      el('ul', { class: 'programs' }, learned.map((p) => el('li', { class: 'row spread', 'data-learned': p.id, 'data-row': p.id },
        el('span', null, el('strong', null, p.name), ' ', el('span', { class: 'quiet' }, C.groupName(p.group))),
        state.canEdit ? el('button', { send: { op: 'learnedBlock', id: p.id }, 'data-slot': 'block', 'aria-label': `Block ${p.name}` }, 'Block') : null))));
  }

  const sameNameWords = ' A program with this name is already on your list, but in another folder. Allow this one only if you put it there.';

  // A program that runs from where downloads and unpacked setups land is more often unwanted:
  // there the safe answer is the main one.
  const riskyFolder = (path) => /\\(downloads|temp)\\/i.test(path || '');

  function waitingRow(state, waiting) {
    const risky = riskyFolder(waiting.path);
    const answer = (allow, slot, label, name) => el('button', {
      class: (allow === 'no') === risky ? 'main' : null, 'data-slot': slot, 'aria-label': name,
      send: { op: 'answer', path: waiting.path, allow },
    }, label);
    return el('li', { class: 'program waiting', 'data-waiting': waiting.path, 'data-row': waiting.path },
      el('div', { class: 'row program-head' }, el('strong', { class: 'long' }, waiting.name), C.tag('Waiting', 'warning')),
      el('p', { class: 'quiet folder' }, C.path(waiting.shown)),
      el('p', null, `First tried ${C.when(waiting.seen)}.`, waiting.sameName ? sameNameWords : null,
        risky ? ' It runs from a folder where downloads and setup files land, so keep it blocked unless you know it.' : null),
      el('div', { class: 'row' }, state.canEdit
        ? (risky ? [answer('no', 'keep', 'Keep blocked', `Keep blocked: ${waiting.name}`), answer('yes', 'allow', 'Allow', `Allow ${waiting.name}`)]
          : [answer('yes', 'allow', 'Allow', `Allow ${waiting.name}`), answer('no', 'keep', 'Keep blocked', `Keep blocked: ${waiting.name}`)])
        : el('button', {
          'data-slot': 'ask', 'aria-label': `Ask the admin to unblock ${waiting.name}`, send: { op: 'ask', id: `win:${waiting.name}` },
        }, 'Ask the admin to unblock')));
  }

  C.page('new', {
    draw(state) {
      const waiting = state.new || [];
      return [
        C.staffNote(state),
        state.canEdit ? learningCard(state) : null,
        learnedCard(state),
        el('section', { class: 'card', 'aria-labelledby': 'waiting-title' },
          el('h2', { id: 'waiting-title' }, 'Waiting for an answer'),
          waiting.length
            ? el('ul', { class: 'programs' }, waiting.map((w) => waitingRow(state, w)))
            : el('p', { class: 'quiet' }, 'No program is waiting.')),
      ];
    },
  });
})();
