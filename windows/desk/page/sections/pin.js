// The Settings PIN page: setting, changing and removing the PIN, the recovery code shown once,
// removing a forgotten PIN with it, and linking an authenticator app. What the user types and
// the codes the service gives live only in the page.
(() => {
  const C = window.Corvane;
  const { el } = C;
  const byId = (id) => document.getElementById(id);

  let changing = false;
  let recovery = '';
  let forgot = false;
  let authKey = '';

  const empty = (...ids) => ids.forEach((id) => { const node = byId(id); if (node) node.value = ''; });

  async function setPin() {
    const pin = byId('pin-new').value;
    if (!/^[0-9]{4,12}$/.test(pin)) { C.toast('Use 4 to 12 digits.'); return; }
    if (byId('pin-again').value !== pin) { C.toast('The two PINs are not the same.'); return; }
    const answer = await C.gated({ op: 'pinSet', text: pin });
    if (!answer || !answer.ok) return;
    empty('pin-new', 'pin-again');
    changing = false;
    authKey = '';
    recovery = answer.key || '';
    C.render();
  }

  async function newRecovery() {
    if (!(await C.sure('Make a new recovery code?', 'The old recovery code stops working once the new one is made.', 'Make a new code'))) return;
    const answer = await C.gated({ op: 'pinRecovery' });
    if (answer && answer.ok && answer.key) { recovery = answer.key; C.render(); }
  }

  async function removePin() {
    if (!(await C.sure('Remove the settings PIN?', 'Anyone at this PC can then change the rules, Quiet hours and Study time.', 'Remove the PIN'))) return;
    const answer = await C.gated({ op: 'pinRemove' });
    if (answer && answer.ok) { recovery = ''; authKey = ''; C.render(); }
  }

  async function useRecovery() {
    const answer = await C.act({ op: 'pinForgot', text: byId('pin-recovery').value });
    if (answer && answer.ok) { forgot = false; empty('pin-recovery'); C.render(); }
  }

  async function beginAuth() {
    const answer = await C.gated({ op: 'authBegin' });
    if (answer && answer.ok && answer.key) { authKey = answer.key; C.render(); }
  }

  async function saveAuth() {
    const answer = await C.gated({ op: 'authSave', text: byId('auth-code').value });
    if (answer && answer.ok) { authKey = ''; empty('auth-code'); C.render(); }
  }

  async function removeAuth() {
    if (!(await C.sure('Unlink the authenticator?', 'A code from that phone no longer opens the settings. The PIN still does.', 'Unlink'))) return;
    await C.gated({ op: 'authRemove' });
  }

  function recoveryBanner() {
    if (!recovery) return null;
    return el('div', { class: 'note warning recovery', role: 'status' },
      el('p', null, el('strong', { id: 'recovery-code' }, `Recovery code: ${recovery}`)),
      el('p', null, 'Write it down now and keep it away from this PC. It is shown only this once, and it removes a forgotten PIN.'),
      el('button', { on: { click() { recovery = ''; C.render(); } } }, 'I wrote it down'));
  }

  function pinFields(set) {
    return el('div', { class: 'pin-fields' },
      el('label', { for: 'pin-new' }, 'New PIN (4 to 12 digits)'),
      el('input', { id: 'pin-new', type: 'password', inputmode: 'numeric', maxlength: 12, autocomplete: 'off', value: '' }),
      el('label', { for: 'pin-again' }, 'The same PIN again'),
      el('input', { id: 'pin-again', type: 'password', inputmode: 'numeric', maxlength: 12, autocomplete: 'off', value: '' }),
      el('div', { class: 'buttons' },
        set ? el('button', { class: 'plain', on: { click() { changing = false; empty('pin-new', 'pin-again'); C.render(); } } }, 'Cancel') : null,
        el('button', { class: 'main', id: 'pin-save', busy: true, on: { click: setPin } }, set ? 'Change the PIN' : 'Set a PIN')));
  }

  function pinCard(state) {
    const lock = state.lock || {};
    const set = Boolean(lock.set);
    return el('section', { class: 'card', 'aria-labelledby': 'pin-card' },
      el('h2', { id: 'pin-card' }, 'Settings PIN'),
      el('p', null, 'With a PIN the settings stay as agreed. The parent keeps the PIN; two adults can each keep the other\'s.'),
      recoveryBanner(),
      set ? el('p', null, 'A PIN is set. Settings stay open for 15 minutes after it is entered.')
        : el('p', { class: 'quiet' }, 'Until a PIN is set, anyone signed in, and any program they run, can change these settings or set a PIN first.'),
      !set || changing ? pinFields(set) : el('div', { class: 'row' },
        el('button', { busy: true, on: { click() { changing = true; C.render(); } } }, 'Change the PIN'),
        el('button', { busy: true, on: { click: removePin } }, 'Remove the PIN'),
        el('button', { busy: true, on: { click: newRecovery } }, 'New recovery code'),
        lock.open > 0 ? el('button', { send: { op: 'pinLock' } }, 'Close the settings now') : null),
      set ? el('div', { class: 'forgot' },
        forgot
          ? [el('h3', null, 'Forgot the PIN?'),
            el('label', { for: 'pin-recovery' }, 'Recovery code'),
            el('input', { id: 'pin-recovery', type: 'text', maxlength: 24, placeholder: 'XXXX-XXXX-XXXX-XXXX', autocomplete: 'off', value: '' }),
            el('div', { class: 'buttons' },
              el('button', { class: 'plain', on: { click() { forgot = false; C.render(); } } }, 'Close'),
              el('button', { class: 'main', busy: true, on: { click: useRecovery } }, 'Remove the PIN with the recovery code'))]
          : el('button', { class: 'link', on: { click() { forgot = true; C.render(); } } }, 'Forgot the PIN?')) : null);
  }

  function authCard(state) {
    const linked = Boolean(state.lock && state.lock.auth);
    let body;
    if (linked) {
      body = [el('p', null, 'An authenticator is linked.'), el('button', { busy: true, on: { click: removeAuth } }, 'Unlink the authenticator')];
    } else if (authKey) {
      body = [
        el('p', null, 'In the authenticator app, add an account, choose to enter a setup key, type this key and choose a time-based account:'),
        el('p', { class: 'auth-key' }, el('code', { id: 'auth-key' }, authKey)),
        el('label', { for: 'auth-code' }, 'Then enter the six-digit code the app shows'),
        el('input', { id: 'auth-code', type: 'text', inputmode: 'numeric', maxlength: 8, autocomplete: 'off', value: '' }),
        el('div', { class: 'buttons' },
          el('button', { class: 'plain', on: { click() { authKey = ''; C.render(); } } }, 'Cancel'),
          el('button', { class: 'main', busy: true, on: { click: saveAuth } }, 'Link'))];
    } else {
      body = el('button', { busy: true, on: { click: beginAuth } }, 'Link an authenticator');
    }
    return el('section', { class: 'card', 'aria-labelledby': 'auth-card' },
      el('h2', { id: 'auth-card' }, 'A yes from anywhere'),
      el('p', null, 'The person who keeps the PIN can link an authenticator app. Their phone then shows a six-digit code '
        + 'that opens the settings once, with no internet needed.'),
      body);
  }

  C.page('pin', {
    draw(state) {
      if (!state.canEdit) {
        return [C.lockBanner(state),
          el('div', { class: 'card' }, el('h2', null, 'Settings PIN'),
            el('p', null, 'On a staff PC the admin keeps the rules, so no PIN is needed here.'))];
      }
      return [C.lockBanner(state), pinCard(state), authCard(state), C.adminNote(state)];
    },
    closed() { changing = false; forgot = false; },
  });
})();
