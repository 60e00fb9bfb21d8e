// Quiet hours and Study time: one page design for both plans. Every change builds the new
// plan from the state's plan and sends all of it; the set-up step by step (plans_setup.js)
// takes the page's place while it runs. The site list is read once per window.
(() => {
  const C = window.Corvane;
  const { el } = C;

  const everyDay = [1, 2, 3, 4, 5, 6, 7];
  const kinds = {
    quiet: { title: 'Quiet hours', from: 22 * 60, to: 6 * 60, days: everyDay, groups: ['social'],
      names: ['My quiet time', 'Our time', 'Family time'] },
    study: { title: 'Study time', from: 17 * 60, to: 20 * 60, days: [1, 2, 3, 4, 5], groups: ['games'],
      names: ['My study time', 'Our study time', 'Homework first'] },
  };
  const dayNames = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];
  const listKeys = ['windows', 'groups', 'apps', 'keep', 'sites', 'sitesKeep'];

  const two = (n) => String(n).padStart(2, '0');
  const clock = (minutes) => `${two(Math.floor(minutes / 60))}:${two(minutes % 60)}`;
  const daysText = (days) => (everyDay.every((d) => days.includes(d))
    ? 'Every day' : everyDay.filter((d) => days.includes(d)).map((d) => dayNames[d - 1]).join(' '));
  const shownName = (kind, plan) => (plan && String(plan.name || '').trim()) || kinds[kind].title;

  // Hours of one or two digits below 24 and two-digit minutes below 60; null when not a time.
  function readTime(text) {
    const m = /^(\d{1,2}):(\d{2})$/.exec(String(text).trim());
    if (!m || Number(m[1]) > 23 || Number(m[2]) > 59) return null;
    return Number(m[1]) * 60 + Number(m[2]);
  }

  // A copy of the plan with every list present, so a change can be made on it and sent whole;
  // keys the page does not know are carried along.
  function copy(plan) {
    const out = JSON.parse(JSON.stringify(plan || {}));
    for (const key of listKeys) if (!Array.isArray(out[key])) out[key] = [];
    out.on = Boolean(out.on);
    return out;
  }

  function newPlan(kind) {
    const k = kinds[kind];
    return copy({ on: true, groups: [...k.groups] });
  }

  const defaultWindow = (kind) => ({ from: kinds[kind].from, to: kinds[kind].to, days: [...kinds[kind].days] });

  // The window typed in start and end fields with chosen days, or the toast's words.
  function windowFrom(fromText, toText, days) {
    const from = readTime(fromText);
    const to = readTime(toText);
    if (from === null || to === null || from === to || !days.length) return 'Choose two different times and at least one day.';
    return { from, to, days: [...days].sort((a, b) => a - b) };
  }

  // A typed site name as its host name in lower case, or null when it is not a site name.
  function cleanSite(typed) {
    let s = String(typed).trim().toLowerCase();
    const scheme = s.indexOf('://');
    if (scheme >= 0) s = s.slice(scheme + 3);
    s = s.split(/[/?#:]/)[0];
    if (s.startsWith('www.')) s = s.slice(4);
    if (s.endsWith('.')) s = s.slice(0, -1);
    if (s.length < 4 || s.length > 253) return null;
    const labels = s.split('.');
    if (labels.length < 2) return null;
    const label = /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/;
    return labels.every((l) => label.test(l)) ? s : null;
  }
  const siteWords = 'Type a site name like example.com.';

  const toggled = (list, item) => (list.includes(item) ? list.filter((x) => x !== item) : [...list, item]);

  // ---- The site list -------------------------------------------------------------------------

  let siteList = null;
  let siteAsking = false;

  async function readSites() {
    if (siteList || siteAsking) return;
    siteAsking = true;
    const answer = await C.ask({ op: 'sites' }, true);
    siteAsking = false;
    if (answer.ok && answer.sites) { siteList = answer.sites; C.render(); }
  }

  const services = () => (siteList && Array.isArray(siteList.services) ? siteList.services : []);
  const serviceOf = (id) => services().find((s) => s.id === id) || null;

  // ---- Shared with the set-up ------------------------------------------------------------------

  C.plans = {
    kinds, clock, daysText, shownName, copy, newPlan, defaultWindow, windowFrom, readSites, services, serviceOf,
    siteList: () => siteList, toggled, dayNames, everyDay,
  };

  // ---- The page ------------------------------------------------------------------------------

  // The start, end and days of "Add a time", shared by both pages; they start again from the
  // kind's defaults whenever the other kind's page was the last plan page shown.
  let adding = { kind: '', from: '', to: '', days: [] };
  const open = {};
  const folds = (key) => (open[key] ||= {});

  function resetAdding(kind) {
    if (adding.kind === kind) return;
    const w = defaultWindow(kind);
    adding = { kind, from: clock(w.from), to: clock(w.to), days: w.days };
  }

  const sendPlan = (kind, plan) => ({ op: kind, text: JSON.stringify(plan) });
  const changed = (kind, plan, change) => { const next = copy(plan); change(next); return sendPlan(kind, next); };

  // A switch on a PC that can edit; elsewhere the same fact in words.
  function planSwitch(state, label, on, request, disabled) {
    if (!state.canEdit) return C.tag(on ? 'Yes' : 'No', on ? 'good' : null);
    return C.toggle(label, on, request, disabled);
  }

  function introduction(kind) {
    const lines = ['The chosen programs and websites rest at the times you agree. This page always shows when a plan is on. '
      + 'Nothing is read or recorded: it is an agreement, not a lock.'];
    if (kind === 'study') lines.push('Search, school sites, AI assistants and whatever is not listed keep working.');
    return lines.map((line) => el('p', null, line));
  }

  function statusLine(kind, state, plan) {
    if (!plan.on) return 'Off';
    if (kind === 'study' && state.breakUntil) return `A break until ${state.breakUntil}.`;
    const until = kind === 'quiet' ? state.quietUntil : state.studyUntil;
    if (until) return `Resting now, until ${until}.`;
    return 'On. Nothing is resting right now.';
  }

  function planCard(kind, state, plan) {
    const resting = kind === 'study' && plan.on && state.studyUntil && !state.breakUntil;
    return el('section', { class: 'card', 'aria-labelledby': `${kind}-name` },
      el('div', { class: 'row spread' },
        el('div', null,
          el('h2', { id: `${kind}-name` }, shownName(kind, plan)),
          el('p', { 'data-status': kind }, statusLine(kind, state, plan))),
        planSwitch(state, `${shownName(kind, plan)} on`, plan.on, changed(kind, plan, (p) => { p.on = !p.on; }))),
      plan.why ? el('p', { class: 'why' }, `"${plan.why}"`) : null,
      resting ? el('div', { class: 'row' },
        el('button', { send: { op: 'studyBreak' }, disabled: !(state.breaksLeft > 0) }, 'Take a break'),
        el('span', { class: 'quiet' }, state.breaksLeft > 0 ? `Ten minutes, ${state.breaksLeft} left today` : "Today's two breaks are used.")) : null);
  }

  function nameCard(kind, plan) {
    const save = () => {
      const name = document.getElementById(`${kind}-title`).value.trim();
      const why = document.getElementById(`${kind}-why`).value.trim();
      return C.gated(changed(kind, plan, (p) => { p.name = name; p.why = why; }));
    };
    return el('section', { class: 'card', 'aria-labelledby': `${kind}-naming` },
      el('h2', { id: `${kind}-naming` }, 'Its name and your reason'),
      el('label', { for: `${kind}-title` }, 'What do you call it? (for example Our time)'),
      el('input', { id: `${kind}-title`, type: 'text', maxlength: 30, value: plan.name || '' }),
      el('label', { for: `${kind}-why` }, 'Why did you choose this? In your own words'),
      el('input', { id: `${kind}-why`, type: 'text', maxlength: 140, value: plan.why || '' }),
      el('div', { class: 'buttons' },
        el('button', { class: 'plain', busy: true, on: { click() { C.plans.startSetup(kind); } } }, 'Set up again, step by step'),
        el('button', { class: 'main', busy: true, on: { click: save } }, 'Save')));
  }

  function dayButtons(prefix, days, onToggle) {
    return el('div', { class: 'row days', role: 'group', 'aria-label': 'Days' }, dayNames.map((name, i) =>
      el('button', { 'data-day': `${prefix}-${i + 1}`, 'aria-pressed': days.includes(i + 1) ? 'true' : 'false',
        on: { click() { onToggle(i + 1); C.render(); } } }, name)));
  }

  function timeFields(prefix, values, onInput) {
    return el('div', { class: 'row' },
      el('label', { for: `${prefix}-from` }, 'Start'),
      el('input', { id: `${prefix}-from`, type: 'text', class: 'time', inputmode: 'numeric', maxlength: 5, placeholder: '22:00',
        value: values.from, on: { input(event, node) { onInput('from', node.value); } } }),
      el('label', { for: `${prefix}-to` }, 'End'),
      el('input', { id: `${prefix}-to`, type: 'text', class: 'time', inputmode: 'numeric', maxlength: 5, placeholder: '06:00',
        value: values.to, on: { input(event, node) { onInput('to', node.value); } } }));
  }
  C.plans.dayButtons = dayButtons;
  C.plans.timeFields = timeFields;

  function addTime(kind, plan) {
    if (plan.windows.length >= 6) { C.toast('Six times is the most. Remove one first.'); return; }
    const made = windowFrom(adding.from, adding.to, adding.days);
    if (typeof made === 'string') { C.toast(made); return; }
    C.gated(changed(kind, plan, (p) => { p.windows.push(made); }));
  }

  function timesCard(kind, state, plan) {
    return el('section', { class: 'card', 'aria-labelledby': `${kind}-times` },
      el('h2', { id: `${kind}-times` }, 'Times'),
      plan.windows.length
        ? el('ul', { class: 'windows' }, plan.windows.map((w, i) => el('li', { class: 'row spread', 'data-window': i },
          el('span', null, `${clock(w.from)} to ${clock(w.to)}`, ' ', el('span', { class: 'quiet' }, daysText(w.days || []))),
          state.canEdit ? el('button', { send: changed(kind, plan, (p) => { p.windows.splice(i, 1); }),
            'aria-label': `Remove ${clock(w.from)} to ${clock(w.to)}` }, 'Remove') : null)))
        : el('p', { class: 'quiet' }, 'No times yet. Add one, or nothing rests.'),
      state.canEdit ? el('div', { class: 'add-time' },
        el('h3', null, 'Add a time. An end before the start means it runs past midnight.'),
        timeFields(kind, adding, (which, value) => { adding[which] = value; }),
        dayButtons(kind, adding.days, (d) => { adding.days = toggled(adding.days, d); }),
        el('div', { class: 'buttons' }, el('button', { class: 'main', busy: true, on: { click() { addTime(kind, plan); } } }, 'Add this time'))) : null);
  }

  function typedSites(kind, state, plan, key, label, fieldLabel) {
    const entries = key === 'sites' ? plan.sites.filter((s) => !serviceOf(s)) : plan.sitesKeep;
    const add = () => {
      const field = document.getElementById(`${kind}-${key}`);
      const site = cleanSite(field.value);
      if (!site) { C.toast(siteWords); return; }
      if (plan[key].includes(site)) { field.value = ''; return; }
      C.gated(changed(kind, plan, (p) => { p[key].push(site); })).then((answer) => { if (answer && answer.ok) field.value = ''; });
    };
    return el('div', { class: 'typed-sites', 'data-sites': key },
      el('h3', null, label),
      entries.length ? el('ul', { class: 'chips' }, entries.map((s) => el('li', null, s,
        state.canEdit ? el('button', { class: 'plain', 'aria-label': `Remove ${s}`, send: changed(kind, plan, (p) => { p[key] = p[key].filter((x) => x !== s); }) }, 'Remove') : null)))
        : el('p', { class: 'quiet' }, 'None.'),
      state.canEdit ? el('div', { class: 'row' },
        el('label', { for: `${kind}-${key}`, class: 'quiet-label' }, fieldLabel),
        el('input', { id: `${kind}-${key}`, type: 'text', placeholder: 'example.com', value: '' }),
        el('button', { class: 'main', busy: true, on: { click: add } }, 'Add')) : null);
  }

  // One folded part per site group, with a button per service that rests or not.
  function serviceGroups(state, plan, press) {
    const list = C.plans.siteList();
    return (list.groups || []).map((g) => {
      const mine = services().filter((s) => s.group === g.id);
      const resting = mine.filter((s) => plan.sites.includes(s.id)).length;
      return el('details', { class: 'site-group', 'data-site-group': g.id, open: Boolean(folds(press.fold)[g.id]),
        on: { toggle(event, node) { folds(press.fold)[g.id] = node.open; } } },
        el('summary', null, g.name, ' ', el('span', { class: 'quiet' }, `${resting} of ${mine.length} rest`)),
        state.canEdit
          ? el('div', { class: 'row' }, mine.map((s) => el('button', {
            'data-service': s.id, 'aria-pressed': plan.sites.includes(s.id) ? 'true' : 'false', ...press.attrs(s),
          }, s.name)))
          : el('ul', { class: 'chips' }, mine.filter((s) => plan.sites.includes(s.id)).map((s) => el('li', null, s.name))));
    });
  }
  C.plans.serviceGroups = serviceGroups;

  function sitesCard(kind, state, plan) {
    return el('section', { class: 'card', 'aria-labelledby': `${kind}-sites-head` },
      el('h2', { id: `${kind}-sites-head` }, 'Websites that rest'),
      el('p', null, "The chosen services' websites do not open in any browser or program during the plan's hours. "
        + 'A whole site rests or stays on: one part of a site cannot rest by itself.'),
      state.sitesError ? el('p', { class: 'note warning' }, C.fault(state.sitesError, 'The websites that rest could not be set.')) : null,
      C.plans.siteList()
        ? [serviceGroups(state, plan, { fold: kind, attrs: (s) => ({ send: changed(kind, plan, (p) => { p.sites = toggled(p.sites, s.id); }) }) }),
          typedSites(kind, state, plan, 'sites', 'Another site', 'Another site that rests'),
          typedSites(kind, state, plan, 'sitesKeep', 'Sites that always stay on', 'A site that always stays on'),
          el('p', { class: 'quiet' }, 'A site there never rests, for example a school site under a listed service.')]
        : el('p', { class: 'quiet' }, 'The list is loading.'),
      el('p', { class: 'quiet' }, 'A site that is already open may stay open for a moment, and a saved game or video keeps working. '
        + "While a plan with websites is on, the browsers' own secure name lookup is switched off, and a browser may say it is managed."));
  }

  function programsCard(kind, state, plan) {
    const groups = C.groups.filter((g) => g !== 'system');
    const programs = (state.programs || []).filter((p) => p.group !== 'system');
    const rest = programs.filter((p) => plan.apps.includes(p.id)).length;
    const stay = programs.filter((p) => plan.keep.includes(p.id)).length;
    return el('section', { class: 'card', 'aria-labelledby': `${kind}-programs` },
      el('div', { class: 'row spread' },
        el('h2', { id: `${kind}-programs` }, 'Every program'),
        planSwitch(state, 'Every program rests', Boolean(plan.all), changed(kind, plan, (p) => { p.all = !p.all; }))),
      el('p', { class: 'quiet' }, "All programs rest; only Windows' own services stay connected."),
      plan.all ? null : [
        el('h3', null, 'Groups of programs that rest'),
        el('ul', { class: 'switches' }, groups.map((g) => el('li', { class: 'row spread', 'data-plan-group': g },
          el('span', null, C.groupName(g)),
          planSwitch(state, `${C.groupName(g)} rests`, plan.groups.includes(g), changed(kind, plan, (p) => { p.groups = toggled(p.groups, g); }))))),
      ],
      el('details', { open: Boolean(folds(kind).programs), on: { toggle(event, node) { folds(kind).programs = node.open; } } },
        el('summary', null, 'Single programs ', el('span', { class: 'quiet' }, `${rest} rest, ${stay} stay on`)),
        el('ul', { class: 'switches' }, programs.map((p) => el('li', { class: 'row spread', 'data-plan-program': p.id },
          el('span', null, p.name),
          el('span', { class: 'row' },
            el('span', { class: 'quiet' }, 'Rests'),
            planSwitch(state, `${p.name} rests`, plan.apps.includes(p.id), changed(kind, plan, (q) => { q.apps = toggled(q.apps, p.id); }), Boolean(plan.all)),
            el('span', { class: 'quiet' }, 'Stays on'),
            planSwitch(state, `${p.name} stays on`, plan.keep.includes(p.id), changed(kind, plan, (q) => { q.keep = toggled(q.keep, p.id); }))))))));
  }

  function closing(kind) {
    const lines = [];
    if (kind === 'quiet') {
      lines.push('The daily time limit and "10 more minutes" are counted on phones and tablets; a PC follows the times and lists.');
    }
    lines.push('New programs stay offline until someone allows them under New programs.');
    return el('div', { class: 'card' }, lines.map((line) => el('p', { class: 'quiet' }, line)));
  }

  function draw(kind, state) {
    if (C.plans.setupFor(kind)) return C.plans.drawSetup(kind, state);
    const saved = state[kind];
    const head = [el('h2', { class: 'plan-title' }, shownName(kind, saved)), introduction(kind), C.staffNote(state), C.lockBanner(state)];
    if (!saved) {
      return [head, el('section', { class: 'card', 'aria-labelledby': `${kind}-unset` },
        el('h2', { id: `${kind}-unset` }, 'Not set up yet'),
        el('p', null, kind === 'study'
          ? 'Five short steps: who it is for, a name and your reason, the hours, and what rests while study comes first.'
          : 'Five short steps: who it is for, a name and your reason, the hours, and what rests.'),
        state.canEdit ? el('button', { class: 'main', on: { click() { C.plans.startSetup(kind); } } }, 'Set up step by step') : null),
      C.adminNote(state), closing(kind)];
    }
    const plan = copy(saved);
    return [head,
      planCard(kind, state, plan),
      state.canEdit ? nameCard(kind, plan) : null,
      timesCard(kind, state, plan),
      sitesCard(kind, state, plan),
      programsCard(kind, state, plan),
      state.admin ? el('section', { class: 'card row spread', 'aria-label': 'This PC too' },
        el('div', null, el('h2', null, 'This PC too'), el('p', { class: 'quiet' }, "The admin's own PC follows the plan as well.")),
        planSwitch(state, 'This PC follows the plan too', Boolean(plan.self), changed(kind, plan, (p) => { p.self = !p.self; }))) : null,
      C.adminNote(state),
      closing(kind)];
  }

  // The page is not drawn again while a start or end field has the focus, so a half-typed
  // time is not thrown away.
  const holdTimes = () => Boolean(document.activeElement && document.activeElement.classList.contains('time'));

  for (const kind of Object.keys(kinds)) {
    C.page(kind, {
      draw: (state) => draw(kind, state),
      opened() { resetAdding(kind); readSites(); },
      closed() { C.plans.closeSetup(); },
      hold: holdTimes,
    });
  }
})();
