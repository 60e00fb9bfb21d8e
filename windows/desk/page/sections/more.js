// Settings: the lock banner, Corvane's own updates, the text size and what Corvane does here.
(() => {
  const C = window.Corvane;
  const { el } = C;

  function stateLine(u) {
    const size = Number(u.size) || 0;
    switch (u.state || '') {
      case '': return 'Not checked yet.';
      case 'offline': return 'No answer. Try again later.';
      case 'unverified': return 'An update was offered but its signature was wrong. It was not used.';
      case 'current': return 'This is the newest version.';
      case 'available': return `Version ${u.name} is ready (${C.size(size)}).`;
      case 'downloading': return `Downloading version ${u.name}${size ? `: ${C.size(u.got)} of ${C.size(size)}` : ''}.`;
      case 'checking': return 'Checking...';
      case 'stopped': return 'The download stopped. Try again to go on from where it stopped.';
      case 'installing': return 'Installing...';
      default: return '';
    }
  }

  function whereFrom(s) {
    if (!s.updateWeb) return 'Updates come only from your own server, through the VPN tunnel.';
    const night = s.autoUpdate
      ? 'With night updates on, the installer downloads and runs at night.'
      : 'The installer downloads and runs only when you press Install.';
    return 'While the VPN is on, updates come from your own server through the tunnel; otherwise from the download site when you press Check now, and once a day by itself (about 1 KB). ' + night;
  }

  function updates(s) {
    const u = s.update || {};
    const moving = u.state === 'installing' || u.state === 'checking' || C.busy();
    return el('div', { class: 'card', id: 'updates' },
      el('h2', null, 'Updates'),
      el('p', null, whereFrom(s), ' An update is installed only when it carries the maker\'s signature.'),
      el('p', { id: 'update-line' }, `Installed: ${s.version || ''}. `, s.updates ? stateLine(u) : 'This build cannot check for updates.'),
      u.failed ? el('p', { class: 'note bad', id: 'update-failed' }, C.tag('Not installed', 'bad'), ' ',
        `Version ${u.failedName || ''} was downloaded but could not be installed: ${u.failed}. The version above keeps working. Press Check now and Install to try again; the night update leaves this version alone.`) : null,
      el('p', { class: 'quiet' }, 'The server does not record what is visited. ',
        el('button', { class: 'link', on: { click: () => C.privacy() } }, 'Privacy policy')),
      u.state === 'downloading' && Number(u.size) > 0
        ? el('progress', { max: Number(u.size), value: Number(u.got) || 0, 'aria-label': 'Download' })
        : moving ? el('div', { class: 'moving', role: 'progressbar', 'aria-label': 'Working' }, el('span', null)) : null,
      s.updates ? el('div', { class: 'buttons' },
        el('button', { id: 'update-check', send: { op: 'update', text: 'check' } }, 'Check now'),
        u.state === 'available' || u.state === 'stopped'
          ? el('button', { id: 'update-install', class: 'main', send: { op: 'update', text: 'install' } }, 'Install') : null) : null,
      s.updates ? el('div', { class: 'row spread' },
        el('h3', null, 'Update by itself at night'),
        C.toggle('Update by itself at night', s.autoUpdate, { op: 'autoUpdate', on: !s.autoUpdate })) : null,
      s.updates ? el('p', { class: 'quiet' }, s.atSea
        ? 'At sea a new version is not downloaded by itself; a message tells you its size.'
        : 'Between midnight and 5 AM a new version is downloaded and installed; your rules are kept.') : null);
  }

  function textSize() {
    const now = C.scale();
    return el('div', { class: 'card' },
      el('h2', null, 'Text size'),
      el('div', { class: 'row', role: 'group', 'aria-label': 'Text size' },
        [90, 100, 120, 140].map((p) => el('button', { 'data-scale': p, 'aria-pressed': p === now ? 'true' : 'false',
          on: { click() { C.setScale(p); C.render(); } } }, `${p}%`))),
      el('p', { class: 'quiet' }, "Colours follow Windows' light or dark setting."));
  }

  const fixed = (s) => [
    el('div', { class: 'card' },
      el('h2', null, 'What Corvane does on this PC'),
      el('p', null, "Corvane decides which programs may make outgoing connections, with Windows' own filtering platform. It has no driver of its own; the VPN uses the WireGuard project's signed driver. Incoming connections stay with Windows' own firewall."),
      el('p', null, 'It reads nothing programs send, keeps no browsing history and sends nothing to anyone but your own server, and only once this PC was added.')),
    el('div', { class: 'card' },
      el('h2', null, 'What the admin can see'),
      el('p', { id: 'admin-sees' }, s.enrolled
        ? "This PC's name, whether protection and the VPN are on, the version, when it last reported and the names of new programs that were blocked."
        : 'Nothing. This PC has not been added to a fleet.')),
    el('div', { class: 'card' },
      el('h2', null, 'Removing Corvane'),
      el('p', null, 'Remove it through Windows Settings, Apps, Installed apps. Every rule it made is removed with it.')),
  ];

  C.page('more', {
    draw: (s) => [C.lockBanner(s), updates(s), textSize(), fixed(s)],
    busyPoll: true,
  });
})();
