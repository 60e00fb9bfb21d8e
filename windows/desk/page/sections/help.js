// Help and manual: the manual by chapter, short answers, the support address, the keyboard and
// what is new. Drawn once when it opens, so the answers a user opened stay open.
(() => {
  const C = window.Corvane;
  const { el } = C;

  const answers = [
    ['What does Corvane do?', 'Corvane decides which programs on this PC may use the network. Each program belongs to a group, and each group is allowed or blocked; a single program can have its own rule.'],
    ['A new program was blocked. What now?', 'A program that goes online for the first time waits under Programs, New programs. Allow it there if you know it, or leave it blocked.'],
    ['How do I allow or block a program?', 'Open Programs, find the program and choose Allowed or Blocked. The change holds at once.'],
    ['Something stopped working after a block.', 'Open Activity, Stopped connections: it lists what was stopped and why. Allow the program named there, or move it to a group that is allowed.'],
    ['What does Block everything now do?', 'It stops every program from using the network until you switch it off again on Health check. Your rules are kept.'],
    ['How do I use the VPN?', 'The admin sends an invite link for this PC. Paste it on the VPN and privacy page and press Add this PC, then switch the VPN on. While it is on, everything goes through it.'],
    ['What is At sea mode?', 'At sea only the groups and programs on the At sea list may use data, so a slow or costly link is kept for what matters. Updates wait until you let them through.'],
    ['What are Quiet hours and Study time?', 'Quiet hours close chosen groups at night; Study time closes distractions during set hours. Both are plans you agree on and can see under Plans.'],
    ['A website does not open.', 'Check whether the browser is allowed under Programs, whether quiet hours or study time run, and whether the family filter keeps the site out.'],
    ['What is the settings PIN?', 'A PIN keeps the rules as agreed: a change asks for it. A forgotten PIN is removed with the recovery code on the Settings PIN page.'],
    ['My browser says it is managed.', 'The family filter sets safe search through the browser\'s own policies, and the browser says so. Nothing else about the browser changes.'],
    ['How does Clean up work?', 'Clean up shows what can go and how much room it frees, and removes only what you choose. A safe clean can run by itself on a schedule.'],
    ['How do updates arrive?', 'Updates come from your own server through the VPN, or from the download site, and are installed only when they carry the maker\'s signature. See Settings.'],
    ['Why can I not change the rules?', 'On a staff PC the admin keeps the rules. You can see them here; only the admin can change them.'],
    ['The window says the service is not running.', 'Restart the PC. If it says so again, ask an administrator of this PC to reinstall Corvane.'],
    ['How do I remove Corvane?', 'Through Windows Settings, Apps, Installed apps. Every rule it made is removed with it.'],
  ];

  const keys = [
    ['Alt+1 to Alt+9', 'open the section at that place in the menu'],
    ['F1', 'open Help and manual'],
    ['Ctrl+F', 'search the programs'],
    ['Enter', 'in a text field, press the card\'s main button'],
    ['Escape', 'close a dialog'],
  ];

  function manual() {
    const chapters = C.manual && Array.isArray(C.manual.chapters) ? C.manual.chapters : [];
    return chapters.map((c) => ({ c, body: C.chapter(c.id) })).filter(({ body }) => body)
      .map(({ c, body }) => el('details', { 'data-chapter': c.id }, el('summary', null, c.title), body));
  }

  C.page('help', {
    once: true,
    draw: (s) => [
      el('div', { class: 'card', id: 'manual' }, el('h2', null, C.manual && C.manual.title ? C.manual.title : 'Manual'), manual()),
      el('div', { class: 'card', id: 'answers' }, el('h2', null, 'Short answers'),
        answers.map(([q, a]) => el('details', null, el('summary', null, q), el('p', null, a)))),
      s.support ? el('div', { class: 'card', id: 'stuck' }, el('h2', null, 'Still stuck?'),
        el('p', null, `Write to ${s.support} and say what you were doing and what the screen said.`)) : null,
      el('div', { class: 'card' }, el('h2', null, 'Keyboard'),
        el('dl', null, keys.map(([k, what]) => [el('dt', null, el('kbd', null, k)), el('dd', null, what)]))),
      el('div', { class: 'card', id: 'news' }, el('h2', null, 'What is new'),
        C.news.map((n) => [el('h3', null, `Version ${n.version}`), n.lines.map((line) => el('p', null, line))])),
    ],
  });
})();
