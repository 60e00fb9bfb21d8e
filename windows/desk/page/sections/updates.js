// The Updates page: which kinds of updates are held, the window that lets them through for a
// few hours, and why holding them long is unwise. Drawn from the state's held-updates view.
(() => {
  const C = window.Corvane;
  const { el } = C;

  const heldFor = (days) => `Held for ${C.count(days, 'day', 'days')}`;

  function kindRow(state, kind) {
    const tag = kind.held ? C.tag(kind.days > 0 ? heldFor(kind.days) : 'Held', 'warning') : C.tag('Allowed', 'good');
    return el('li', { class: 'row spread', 'data-hold': kind.id },
      el('div', null,
        el('strong', null, kind.name), tag,
        el('p', { class: 'quiet' }, C.sentence(kind.what), ' ',
          kind.found > 0 ? `${kind.found} found on this PC.` : 'None found on this PC yet.'),
        kind.remind ? el('p', { class: 'warning' }, `${heldFor(kind.days)}. Updates close security holes: let them through at the next good link.`) : null),
      C.toggle(`Hold ${kind.name}`, kind.held, { op: 'updateHold', id: kind.id, on: !kind.held }, !state.canEdit));
  }

  function windowCard(state, holds, anyHeld) {
    if (holds.openUntil) {
      return el('div', { class: 'note good row spread' },
        el('span', null, `Updates are let through until ${holds.openUntil}. Then what you hold is held again by itself.`),
        state.canEdit ? el('button', { send: { op: 'updatesOpen', on: false } }, 'Close the window now') : null);
    }
    if (!anyHeld || !state.canEdit) return null;
    const hours = holds.windowHours || 6;
    return el('section', { class: 'card', 'aria-labelledby': 'good-link' },
      el('h2', { id: 'good-link' }, 'Good link right now?'),
      el('p', null, `Let everything held through for ${C.count(hours, 'hour', 'hours')}, for example in port. After that the hold comes back by itself.`),
      el('button', { class: 'main', send: { op: 'updatesOpen', on: true } }, `Let updates through for ${C.count(hours, 'hour', 'hours')}`));
  }

  C.page('updates', {
    draw(state) {
      const holds = state.holds || {};
      const kinds = Array.isArray(holds.kinds) ? holds.kinds : [];
      const held = kinds.filter((k) => k.held).length;
      return [
        C.staffNote(state),
        C.bar(`${C.count(kinds.length, 'kind', 'kinds')} of updates`,
          [{ label: 'Allowed', n: kinds.length - held, kind: 'good' }, { label: 'Held', n: held, kind: 'warning' }]),
        holds.sea ? el('div', { class: 'note warning row spread' },
          el('span', null, "At sea mode is on. Windows, the Store and Edge's updater are held whatever is set here."),
          el('button', { go: 'sea' }, 'Open')) : null,
        holds.policyError ? el('p', { class: 'note warning' }, C.fault(holds.policyError, 'The update holds could not be set.')) : null,
        windowCard(state, holds, held > 0),
        el('section', { class: 'card', 'aria-labelledby': 'hold-title' },
          el('div', { class: 'row spread' },
            el('h2', { id: 'hold-title' }, 'What to hold ', el('span', { class: 'quiet' }, `${held} of ${kinds.length} held`)),
            state.canEdit ? el('div', { class: 'row' },
              el('button', { send: { op: 'updateHold', id: 'all', on: true }, disabled: held === kinds.length }, 'Hold all'),
              el('button', { send: { op: 'updateHold', id: 'all', on: false }, disabled: held === 0 }, 'Allow all')) : null),
          el('ul', { class: 'programs' }, kinds.map((k) => kindRow(state, k)))),
        el('div', { class: 'card' },
          el('h2', null, 'How the hold works'),
          el('p', null, 'The firewall gives the update programs of a held kind no network. For Windows and the Store, Corvane also sets '
            + "Windows' own \"no automatic updates\" setting, and takes it back when they are allowed again. A setting an administrator made is left alone."),
          el('p', null, "Microsoft Defender's virus definitions arrive through Windows Update, so they wait too while Windows Update is held or At sea mode is on.")),
      ];
    },
  });
})();
