// The page's fixed tables: the menu's sections and their pages, each page's display name,
// search words, quick-help lines and manual chapter, the program groups, what is new, and the
// two notes that several pages show.
(() => {
  const C = window.Corvane;

  // Menu entries in order; `badge` marks the entry that counts the programs waiting.
  C.sections = [
    { title: 'Health check', pages: [['home', 'Health check'], ['device', 'Device health']] },
    { title: 'Programs', badge: true, pages: [['programs', 'Programs'], ['new', 'New programs'], ['quick', 'Quick start'], ['sort', 'Sort into groups'], ['updates', 'Updates']] },
    { title: 'VPN and privacy', pages: [['vpn', 'VPN and privacy']] },
    { title: 'Family and quiet', pages: [['quiet', 'Quiet hours'], ['study', 'Study time'], ['filter', 'Family filter'], ['pin', 'Settings PIN']] },
    { title: 'Safety', pages: [['safety', 'PC safety'], ['lessons', 'Lessons'], ['incident', 'Incidents']] },
    { title: 'At sea', pages: [['sea', 'At sea']] },
    { title: 'Clean up', pages: [['clean', 'Clean up'], ['files', 'Big and duplicate files'], ['startup', 'Startup and apps'], ['history', 'History']] },
    { title: 'Activity', pages: [['log', 'Stopped connections'], ['data', 'Data use']] },
    { title: 'Settings and help', pages: [['more', 'Settings'], ['help', 'Help and manual']] },
  ];

  C.sectionOf = (page) => C.sections.find((s) => s.pages.some(([name]) => name === page)) || C.sections[0];

  // Display name, search words, manual chapter and the three quick-help lines of every page,
  // in the order Find a page lists its hits.
  C.pageInfo = [
    ['home', 'Health check', 'health check score ring pause block everything protection firewall on off switch', 'start', [
      'This page shows in one look whether protection is on and what needs you.',
      'Each line that needs you has one button that takes you there.',
      'The score counts only what Corvane itself does; PC safety covers Windows\' own protection.']],
    ['device', 'Device health', 'device health battery processor cpu load memory ram disk drive graphics card gpu video temperature hot slow task manager', 'space', [
      'This page checks the battery, processor, memory, disks and graphics card.',
      'Each finding says what it means and what you can do about it.',
      'Nothing is changed on the PC by the check itself.']],
    ['safety', 'PC safety', 'pc safety check security defender antivirus firewall bitlocker encryption updates ransomware usb stick autorun remote desktop rdp anydesk teamviewer leaked password pwned report', 'cyber', [
      'This page checks Windows\' own protection: antivirus, firewall, encryption, updates and more.',
      'A finding you can fix here has its own button; Windows asks first where it must.',
      'You can also check whether a password was leaked, without sending the password anywhere.']],
    ['lessons', 'Two-minute lessons', 'lessons training crew scam phishing fake job usb wifi qr familiarisation awareness scammed helpline 1930 cybercrime', 'cyber', [
      'Six short lessons about the tricks used against crew, each with one question.',
      'A lesson counts as done once you answer its question right.',
      'At the end you find where to get help if you were scammed.']],
    ['incident', 'Incidents', 'incident log isolate cut off network hacked scammed report what happened', 'cyber', [
      'Write down what happened when something went wrong, while you still remember it.',
      'If the PC may be attacked, cut it off the network here first.',
      'The list helps the company or the police when you report it.']],
    ['programs', 'Programs', 'programs apps groups allow block rules move shopping games browsers social banking network connection always on system svchost', 'rules', [
      'Every program that used the network is listed here, in its group.',
      'Allow or block a whole group, or give one program its own rule.',
      'A program on its own rule keeps it when its group changes.']],
    ['new', 'New programs', 'new programs waiting learning hour', 'rules', [
      'A new program is blocked until you answer here.',
      'Allow it only when you know what it is and why it goes online.',
      'To let several new programs join at once, let Corvane learn for an hour.']],
    ['quick', 'Quick start', 'quick start save data rarely used unused background programs updaters', 'rules', [
      'Quick start suggests programs to block to save data.',
      'It picks programs that run in the background or are rarely used.',
      'Every change it makes can be undone here.']],
    ['updates', 'Updates', 'updates windows update store office edge chrome firefox updater hold pause let through data', 'rules', [
      'Updates of Windows and of programs can use a lot of data.',
      'Hold them while the link is slow or costly, and let them through when it is good.',
      'Updates close security holes, so do not hold them for long.']],
    ['sort', 'Sort into groups', 'sort into groups regroup wrong group rearrange tidy', 'rules', [
      'Corvane suggests a better group for programs that look misplaced.',
      'Tick the moves you agree with and apply them.',
      'The last sort can be undone.']],
    ['vpn', 'VPN and privacy', 'vpn privacy invite server tunnel speed', 'vpn', [
      'The VPN carries every program\'s traffic through the company\'s tunnel.',
      'Add this PC with the invite link the admin sent you.',
      'While the VPN connects, nothing leaves the PC outside the tunnel.']],
    ['quiet', 'Quiet hours', 'quiet hours family night bedtime rest', 'quiet', [
      'Quiet hours rest chosen programs and websites at set times.',
      'Agree the times and the reason together, then set them here.',
      'Changing them later may need the settings PIN.']],
    ['study', 'Study time', 'study time homework websites rest break school', 'study', [
      'Study time rests chosen websites and programs while studying.',
      'A few short breaks a day can be taken from the banner.',
      'Changing it may need the settings PIN.']],
    ['filter', 'Family filter', 'family filter adult betting gambling safe search youtube google', 'filter', [
      'The family filter keeps adult and betting websites away.',
      'Safe search makes search engines and video sites leave out adult results.',
      'Switching it off may need the settings PIN.']],
    ['pin', 'Settings PIN', 'settings pin lock authenticator code', 'pin', [
      'A settings PIN keeps the rules as you agreed them.',
      'Keep the recovery code somewhere safe: it removes a forgotten PIN.',
      'An authenticator app lets the PIN keeper give a code from afar.']],
    ['sea', 'At sea', 'at sea ship satellite data saving updates', 'sea', [
      'At sea mode lets only the chosen groups and programs online.',
      'It saves satellite data for what matters on board.',
      'Switch it off again in port.']],
    ['clean', 'Clean up', 'clean up cleaner disk space cookies temporary files cache storage sense', 'space', [
      'Clean up removes temporary files, caches and other things the PC does not need.',
      'Look at what a clean finds before you run it.',
      'Your own documents and photos are never cleaned here.']],
    ['files', 'Big and duplicate files', 'big large duplicate files copies recycle bin', 'space', [
      'Find the biggest files and copies of the same file.',
      'What you remove goes to the recycle bin first.',
      'Protected folders are never listed.']],
    ['startup', 'Startup and apps', 'startup apps installed uninstall programs start with windows', 'space', [
      'Choose which programs start with Windows.',
      'Fewer programs at start make the PC ready sooner.',
      'Installed programs can be removed from here through Windows.']],
    ['history', 'Clean history', 'clean history cost scheduled schedule', 'space', [
      'Every clean is listed here with what it freed.',
      'A safe clean can run by itself on a schedule.',
      'The data a clean saved is shown where it is known.']],
    ['log', 'Stopped connections', 'activity stopped blocked connections log', 'space', [
      'Every connection Corvane stopped since it started is listed here.',
      'Each line says which program it was, where it was going and why it was stopped.',
      'Search the list by program, address or reason.']],
    ['data', 'Data use', 'data use usage traffic megabytes how much program week month', 'data', [
      'See how much data each program used today, this week or this month.',
      'The counts stay on this PC.',
      'Block a program that uses more than it should under Programs.']],
    ['more', 'Settings', 'settings updates text size version uninstall', 'updates', [
      'Corvane\'s own updates, the text size and the version are here.',
      'Updates can install by themselves at night.',
      'Removing Corvane is done through Windows\' own app list.']],
    ['help', 'Help and manual', 'help manual what is new keyboard support', 'what', [
      'The whole manual, what is new and how to use the keyboard.',
      'Every page also has its own Quick help.',
      'When something stops working, the last chapter says what to do.']],
  ].map(([name, title, words, chapter, lines]) => ({ name, title, words, chapter, lines }));

  C.infoOf = (page) => C.pageInfo.find((p) => p.name === page) || null;
  C.titleOf = (page) => (C.infoOf(page) || {}).title || '';

  const groupNames = {
    system: 'System', social: 'Social media', banking: 'Banking', trading: 'Trading', shopping: 'Shopping',
    video: 'Video and music', work: 'Work and mail', travel: 'Travel and maps', browsers: 'Browsers', games: 'Games', other: 'Other',
  };
  C.groups = Object.keys(groupNames);
  C.groupName = (id) => groupNames[id] || groupNames.other;

  // Newest first; the first entry is the running version when the banner may show.
  C.news = [
    { version: '1.6.5', lines: [
      'The first version of Corvane: the firewall with its groups and rules, the VPN, quiet hours and study time, the family filter, the health and safety checks and clean up.',
    ] },
  ];

  C.notes = {
    staff: 'This PC follows the admin\'s rules. You can see them here; only the admin can change them.',
    pin: 'No settings PIN is set yet, so anyone at this PC can change the rules. A PIN keeps them as you set them.',
  };

  // The VPN in one line, for the Health check and the VPN page: { text, dot } with dot
  // "good" (connected), "slow" (connecting) or "" (no dot).
  C.vpnLine = (state) => {
    if (!state.enrolled) return { text: 'This PC has not been added yet. The firewall works without it.', dot: '' };
    if (!state.vpnOn) return { text: 'Off. Programs connect directly.', dot: '' };
    if (state.connected && state.vpnWeb) {
      return { text: 'Connected by the web port. This network closes the usual way, so the VPN is slower here. Nothing a program on this PC sends leaves outside the tunnel.', dot: 'good' };
    }
    if (state.connected) return { text: 'Connected. Nothing a program on this PC sends leaves outside the tunnel.', dot: 'good' };
    return { text: 'Connecting. Until it connects, nothing can leave this PC.', dot: 'slow' };
  };
})();
