// Lessons and Incidents: short lessons with a question each, what to do after a scam, and the
// PC's own log of what went wrong, with isolating the PC from the network.
(() => {
  const C = window.Corvane;
  const { el } = C;

  C.incidentKinds = {
    phishing: 'A bad link or a fake message', malware: 'A program that should not be there', usb: 'A USB stick or a cable',
    account: 'A password or an account given away', money: 'Money or card details', lost: 'A lost or stolen device',
    other: 'Something else', isolated: 'This PC was isolated',
  };
  C.incidentKind = (kind) => C.incidentKinds[kind] || C.incidentKinds.other;

  // ---- Lessons -------------------------------------------------------------------------------

  let openLesson = '';
  let pick = null;

  const lessonData = () => (C.lessons && Array.isArray(C.lessons.lessons) ? C.lessons : null);

  function choose(lesson, i) {
    pick = { id: lesson.id, i };
    C.render();
    if (i === lesson.right) C.act({ op: 'lessonDone', id: lesson.id });
  }

  function lessonCard(lesson, done) {
    const shown = openLesson === lesson.id;
    const picked = pick && pick.id === lesson.id ? pick.i : null;
    const opener = shown ? 'Close' : done ? 'Read again' : 'Start';
    return el('div', { class: 'card', 'data-lesson': lesson.id },
      el('h2', null, lesson.title),
      el('p', { class: 'quiet' }, done ? `Done on ${done}` : 'About two minutes'),
      el('div', { class: 'buttons' }, el('button', { 'data-open': lesson.id,
        'aria-label': `${opener}: ${lesson.title}`,
        on: { click() { openLesson = shown ? '' : lesson.id; pick = null; C.render(); } } },
      opener)),
      shown ? [
        el('ul', null, (lesson.points || []).map((p) => el('li', null, p))),
        el('p', null, el('strong', null, lesson.q)),
        el('div', { class: 'row', role: 'group', 'aria-label': lesson.q },
          (lesson.a || []).map((answer, i) => el('button', { 'data-answer': i, 'aria-pressed': picked === i ? 'true' : 'false',
            on: { click: () => choose(lesson, i) } }, answer))),
        picked === null ? null : el('p', { class: picked === lesson.right ? 'note good' : 'note warning', id: 'lesson-said' },
          picked === lesson.right
            ? 'Right. The lesson is done and its date is kept on this PC.'
            : `Not this one. The safer answer is: ${lesson.a[lesson.right]}. Choose it when you are ready.`),
      ] : null);
  }

  C.page('lessons', {
    draw(s) {
      const data = lessonData();
      if (!data) return el('div', { class: 'card' }, el('p', null, 'The lessons are missing from this build.'));
      const done = (s.cyber && s.cyber.lessons) || {};
      const count = data.lessons.filter((l) => done[l.id]).length;
      return [
        el('div', { class: 'card' },
          el('h2', null, data.title), el('p', null, data.intro),
          el('label', { for: 'lessons-done' }, 'Lessons done'), ' ',
          el('meter', { id: 'lessons-done', min: 0, max: data.lessons.length, value: count }),
          el('p', { id: 'lessons-count' }, `${count} of ${data.lessons.length} done on this PC`)),
        data.lessons.map((l) => lessonCard(l, done[l.id] || '')),
        el('div', { class: 'card' },
          el('h2', null, 'I think I was scammed: what now'),
          el('p', null, data.helpIntro),
          (data.help || []).map((h) => [el('h3', null, h.where), (h.lines || []).map((line) => el('p', null, line))]),
          el('div', { class: 'buttons' }, el('button', { go: 'incident' }, 'Note it in the incident log'))),
      ];
    },
    closed() { openLesson = ''; pick = null; },
  });

  // ---- Incidents -----------------------------------------------------------------------------

  const form = { kind: 'phishing', what: '', done: '' };

  async function save() {
    const what = form.what.trim();
    if (!what) { C.toast('Write a few words about what happened.'); return; }
    const answer = await C.act({ op: 'incidentAdd', text: JSON.stringify({ kind: form.kind, what, done: form.done.trim() }) });
    if (answer && answer.ok) { form.what = ''; form.done = ''; C.render(); }
  }

  async function isolate() {
    if (!(await C.sure('Isolate this PC now?', 'Every program stops using the network until you go back to your rules. It is noted in the incident log.', 'Isolate this PC'))) return;
    C.act({ op: 'isolate' });
  }

  async function takeOut(i) {
    if (!(await C.sure('Take this line out of the log?', 'It cannot be brought back.', 'Take it out'))) return;
    C.act({ op: 'incidentRemove', id: String(i) });
  }

  const kinds = Object.keys(C.incidentKinds).filter((k) => k !== 'isolated');

  C.page('incident', {
    draw(s) {
      const list = (s.cyber && Array.isArray(s.cyber.incidents)) ? s.cyber.incidents : [];
      return [
        el('div', { class: 'card' }, el('p', null, 'A note of what went wrong, kept on this PC, helps the company, the bank or the police later. Nobody is blamed for being tricked.')),
        el('div', { class: 'card' },
          el('h2', null, 'Isolate this PC'),
          s.blockAll
            ? [el('p', { class: 'note warning' }, 'This PC is cut off: no program can use the network. Go back to your rules once the PC has been looked at.'),
              el('div', { class: 'buttons' }, el('button', { id: 'rules-back', class: 'main', send: { op: 'blockAll', on: false } }, 'Back to my rules'))]
            : [el('p', null, 'If you think something bad got onto this PC, cut it off from the network at once: no program can then send or fetch anything until you go back to your rules.'),
              el('div', { class: 'buttons' }, el('button', { id: 'isolate', busy: true, on: { click: isolate } }, 'Isolate this PC'))]),
        el('div', { class: 'card' },
          el('h2', null, 'Note what happened'),
          el('label', { for: 'incident-kind' }, 'What kind'),
          el('select', { id: 'incident-kind', value: form.kind, on: { change(e, node) { form.kind = node.value; } } },
            kinds.map((k) => el('option', { value: k }, C.incidentKinds[k]))),
          el('label', { for: 'incident-what' }, 'What happened'),
          el('textarea', { id: 'incident-what', class: 'free-text', rows: 5, maxlength: 2000, value: form.what, on: { input(e, node) { form.what = node.value; } } }),
          el('label', { for: 'incident-done' }, 'What was done so far'),
          el('textarea', { id: 'incident-done', class: 'free-text', rows: 4, maxlength: 2000, value: form.done, on: { input(e, node) { form.done = node.value; } } }),
          el('div', { class: 'buttons' }, el('button', { id: 'incident-save', class: 'main', busy: true, on: { click: save } }, 'Save with the time'))),
        el('div', { class: 'card' },
          el('h2', null, 'The log'),
          list.length
            ? el('ul', { id: 'incidents' }, list.map((n, i) => el('li', { 'data-incident': i },
              el('h3', null, C.incidentKind(n.kind), ' ', el('span', { class: 'quiet' }, C.when(n.at))),
              el('p', null, n.what || ''),
              n.done ? el('p', null, `Done: ${n.done}`) : null,
              s.canEdit ? el('button', { 'data-remove': i, busy: true, on: { click: () => takeOut(i) } }, 'Take out') : null)))
            : el('p', { class: 'quiet' }, 'Nothing noted yet.')),
      ];
    },
  });
})();
