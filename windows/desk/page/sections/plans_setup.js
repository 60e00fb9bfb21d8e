// The five-step set-up of a plan (Quiet hours or Study time): who it is for, a name and the
// reason, the first time, what rests, and a last look before Start sends the whole plan. It
// lives in the page only; opening another page drops it.
(() => {
  const C = window.Corvane;
  const { el } = C;
  const P = C.plans;

  const whom = [
    { id: 'me', label: 'For me', words: 'My own habit. I choose my times.',
      hint: 'A reason in your own words helps you keep to it.' },
    { id: 'two', label: 'For the two of us', words: 'We choose together, on both our devices.',
      hint: 'Each of you can say why. A reason chosen together is easier to keep.',
      last: "Set up the same on the other device, and keep each other's PIN." },
    { id: 'child', label: 'For my child, with my child', words: 'We agree the times together, and my child can always see them.',
      hint: "Sit together. Say your reason in one sentence, and ask for your child's.",
      last: 'Set a PIN next, and tell your child what rests, when, and how to ask for a change.' },
  ];

  let setup = null;

  P.setupFor = (kind) => Boolean(setup && setup.kind === kind);
  P.closeSetup = () => { setup = null; };

  P.startSetup = (kind) => {
    const saved = (C.state() || {})[kind];
    const plan = saved ? P.copy(saved) : P.newPlan(kind);
    plan.on = true;
    if (!saved && kind === 'study') plan.sites = P.services().filter((s) => s.rest).map((s) => s.id);
    if (!plan.windows.length) plan.windows = [P.defaultWindow(kind)];
    const first = plan.windows[0];
    setup = { kind, step: 1, who: '', plan, name: plan.name || '', why: plan.why || '',
      from: P.clock(first.from), to: P.clock(first.to), days: [...(first.days || [])] };
    P.readSites();
    C.render();
  };

  const who = () => whom.find((w) => w.id === setup.who) || null;
  const defaultName = () => P.kinds[setup.kind].names[Math.max(0, whom.indexOf(who()))];
  const nothingRests = (plan) => !plan.all && !plan.groups.length && !plan.apps.length && !plan.sites.length;

  // What rests, in words: every program or the groups and single programs, then the sites.
  function resting(plan) {
    const parts = [];
    if (plan.all) parts.push('every program');
    else {
      if (plan.groups.length) parts.push(plan.groups.map(C.groupName).join(', '));
      if (plan.apps.length) parts.push(C.count(plan.apps.length, 'single program', 'single programs'));
    }
    if (plan.sites.length) {
      const names = plan.sites.map((s) => (P.serviceOf(s) || { name: s }).name);
      const shown = names.length > 4 ? `${names.slice(0, 4).join(', ')} and ${names.length - 4} more` : names.join(', ');
      parts.push(shown);
    }
    return parts.join('; ');
  }

  function stepWho() {
    return [el('h3', null, 'Who is this for?'),
      el('div', { class: 'choices', role: 'radiogroup', 'aria-label': 'Who is this for?' }, whom.map((w) =>
        el('button', { class: 'choice', role: 'radio', 'aria-checked': setup.who === w.id ? 'true' : 'false', 'data-who': w.id,
          on: { click() { setup.who = w.id; C.render(); } } },
          el('strong', null, w.label), el('span', { class: 'quiet' }, w.words))))];
  }

  function stepName() {
    return [el('h3', null, 'Its name and your reason'),
      el('p', null, who().hint),
      el('label', { for: 'setup-title' }, 'What do you call it?'),
      el('input', { id: 'setup-title', type: 'text', maxlength: 30, placeholder: defaultName(), value: setup.name,
        on: { input(event, node) { setup.name = node.value; } } }),
      el('label', { for: 'setup-why' }, 'Why did you choose this? In your own words'),
      el('input', { id: 'setup-why', type: 'text', maxlength: 140, value: setup.why,
        on: { input(event, node) { setup.why = node.value; } } })];
  }

  function stepWhen() {
    return [el('h3', null, 'When?'),
      el('p', null, 'Start with one time. You can add more later. An end before the start means it runs past midnight.'),
      P.timeFields('setup', setup, (which, value) => { setup[which] = value; }),
      P.dayButtons('setup', setup.days, (d) => { setup.days = P.toggled(setup.days, d); })];
  }

  function stepWhat(state) {
    const plan = setup.plan;
    return [el('h3', null, 'What rests?'),
      el('div', { class: 'row', role: 'group', 'aria-label': 'Groups of programs' }, C.groups.filter((g) => g !== 'system').map((g) =>
        el('button', { 'data-setup-group': g, 'aria-pressed': plan.groups.includes(g) ? 'true' : 'false',
          on: { click() { plan.groups = P.toggled(plan.groups, g); C.render(); } } }, C.groupName(g)))),
      P.siteList()
        ? P.serviceGroups({ ...state, canEdit: true }, plan, { fold: `setup-${setup.kind}`,
          attrs: (s) => ({ on: { click() { plan.sites = P.toggled(plan.sites, s.id); C.render(); } } }) })
        : el('p', { class: 'quiet' }, 'The list is loading.'),
      el('p', { class: 'quiet' }, 'Video stays on unless you choose it, because lessons are there too.')];
  }

  function stepReady() {
    const plan = setup.plan;
    const first = plan.windows[0];
    return [el('h3', null, 'Ready'),
      el('p', null, el('strong', null, P.shownName(setup.kind, plan))),
      el('p', null, `${P.clock(first.from)} to ${P.clock(first.to)}, ${P.daysText(first.days)}`),
      plan.why ? el('p', { class: 'why' }, `"${plan.why}"`) : null,
      el('p', { 'data-resting': '' }, nothingRests(plan) ? 'Nothing is chosen to rest yet. Go back one step.' : `Resting: ${resting(plan)}.`),
      who().last ? el('p', { class: 'quiet' }, who().last) : null];
  }

  function next() {
    if (setup.step === 2) {
      setup.plan.name = setup.name.trim() || defaultName();
      setup.plan.why = setup.why.trim();
    }
    if (setup.step === 3) {
      const made = P.windowFrom(setup.from, setup.to, setup.days);
      if (typeof made === 'string') { C.toast(made); return; }
      setup.plan.windows[0] = made;
    }
    setup.step += 1;
    C.render();
  }

  async function start() {
    const { kind, plan } = setup;
    const answer = await C.gated({ op: kind, text: JSON.stringify(plan) });
    if (!answer || !answer.ok) return;
    setup = null;
    C.render();
    C.toast(`${P.shownName(kind, plan)} is set up.`);
  }

  P.drawSetup = (kind, state) => {
    const steps = [stepWho, stepName, stepWhen, stepWhat, stepReady];
    const last = setup.step === 5;
    return el('section', { class: 'card setup', 'aria-labelledby': 'setup-title-head' },
      el('h2', { id: 'setup-title-head' }, `Set up ${P.kinds[kind].title}`),
      el('p', { class: 'quiet', 'data-step': setup.step }, `Step ${setup.step} of 5`),
      steps[setup.step - 1](state),
      el('div', { class: 'buttons' },
        setup.step > 1 ? el('button', { class: 'plain', on: { click() { setup.step -= 1; C.render(); } } }, 'Back') : null,
        el('button', { class: 'plain', on: { click() { setup = null; C.render(); } } }, 'Cancel'),
        last
          ? el('button', { class: 'main', id: 'setup-start', busy: true, disabled: nothingRests(setup.plan), on: { click: start } }, 'Start')
          : el('button', { class: 'main', id: 'setup-next', disabled: setup.step === 1 && !setup.who, on: { click: next } }, 'Next')));
  };
})();
