// Data use: what each program received and sent today, over 7 and 30 days and right now, the
// battery, and a usage report to save.
(() => {
  const C = window.Corvane;
  const { el } = C;

  const spans = [['day', 'Today'], ['week', '7 days'], ['month', '30 days']];
  let span = 'day';

  const sum = (list) => list.reduce((a, b) => a + (Number(b) || 0), 0);
  const perSecond = (now) => `${C.size((Number(now) || 0) / 10)} a second`;
  const share = (part, whole) => (whole > 0 ? Math.round((part / whole) * 100) : 0);
  const dayKey = (date) => `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;
  const daysBack = (n) => { const d = new Date(); d.setDate(d.getDate() - n); return d; };

  function batteryTile() {
    const battery = C.battery();
    if (!battery) return tile('Battery', 'Not known', 'This PC does not report a battery');
    let under = 'On battery';
    if (battery.charging) under = 'Charging';
    else if (Number.isFinite(battery.left) && battery.left > 0) under = `On battery, about ${(battery.left / 3600).toFixed(1)} hours left`;
    return tile('Battery', `${Math.round(battery.level * 100)}%`, under);
  }

  function tile(title, value, under) {
    return el('div', { class: 'tile', 'data-tile': title }, el('span', null, title), el('strong', null, value), el('small', null, under));
  }

  function tiles(d) {
    const rows = d.rows;
    const week = Array.isArray(d.week) ? d.week : [];
    const month = Array.isArray(d.month) ? d.month : [];
    const online = rows.filter((r) => r.week > 0).length;
    const counted = month.filter((v) => v > 0);
    const now = sum(rows.map((r) => r.now));
    return el('div', { class: 'tiles', id: 'data-tiles' },
      tile('Today', C.size(sum(rows.map((r) => r.day))), week.length === 7 ? `Yesterday ${C.size(week[5])}` : 'Counted since midnight'),
      tile('7 days', C.size(sum(rows.map((r) => r.week))), `${C.count(online, 'program', 'programs')} went online`),
      tile('30 days', C.size(sum(rows.map((r) => r.month))), counted.length ? `On average ${C.size(sum(counted) / counted.length)} a day` : 'Nothing counted yet'),
      tile('Right now', now > 0 ? perSecond(now) : 'Quiet', 'Over the last ten seconds'),
      batteryTile());
  }

  function bars(id, values, label, title) {
    const top = Math.max(1, ...values);
    return el('div', { class: 'day-bars', id, role: 'img', 'aria-label': title },
      values.map((v, i) => el('div', { class: 'day', title: `${label(i)}: ${C.size(v)}` },
        el('span', { class: 'fill', style: `height: ${Math.round((v / top) * 100)}%` }),
        el('small', null, values.length <= 7 ? label(i) : ''))));
  }

  function nowCard(rows) {
    const busy = rows.filter((r) => r.now > 0).sort((a, b) => b.now - a.now).slice(0, 6);
    const top = busy.length ? busy[0].now : 1;
    return el('div', { class: 'card' },
      el('h2', null, 'Using data right now'),
      busy.length
        ? C.meters(busy.map((r) => ({ label: r.name, value: r.now, max: top, text: perSecond(r.now) })), { id: 'data-now' })
        : el('p', { class: 'quiet' }, 'Nothing in the last ten seconds.'));
  }

  function spanCard(rows) {
    const total = sum(rows.map((r) => r[span]));
    const byGroup = new Map();
    for (const r of rows) byGroup.set(r.group || 'other', (byGroup.get(r.group || 'other') || 0) + (Number(r[span]) || 0));
    const groups = [...byGroup].filter(([, v]) => v > 0).sort((a, b) => b[1] - a[1]);
    const programs = rows.filter((r) => r[span] > 0).sort((a, b) => b[span] - a[span]).slice(0, 60);
    return el('div', { class: 'card' },
      el('div', { class: 'row', role: 'group', 'aria-label': 'Time span' },
        spans.map(([key, label]) => el('button', { 'data-span': key, 'aria-pressed': span === key ? 'true' : 'false',
          on: { click() { span = key; C.render(); } } }, label))),
      el('h2', null, 'By group'),
      el('ul', { id: 'data-groups' }, groups.map(([g, v]) => el('li', null, `${C.groupName(g)}: ${C.size(v)}, ${share(v, total)}%`))),
      el('h2', null, 'By program'),
      programs.length
        ? el('ul', { id: 'data-programs' }, programs.map((r) => el('li', null, `${r.name}: ${C.size(r[span])}, ${share(r[span], total)}%`)))
        : el('p', { class: 'quiet' }, 'No program used data in this time.'));
  }

  // One field of the report: a leading = + - @ tab or carriage return gets an apostrophe, so a
  // spreadsheet takes it as text; quotes, commas and line breaks put it in double quotes.
  const field = (value) => {
    let text = String(value);
    if (/^[=+\-@\t\r]/.test(text)) text = `'${text}`;
    if (/[",\r\n]/.test(text)) text = `"${text.replace(/"/g, '""')}"`;
    return text;
  };
  const mb = (bytes) => ((Number(bytes) || 0) / 1048576).toFixed(2);

  C.usageReport = (d, today) => {
    const rows = d.rows.filter((r) => r.month > 0).sort((a, b) => b.month - a.month);
    const lines = [['Program', 'Group', 'Today MB', '7 days MB', '30 days MB']];
    for (const r of rows) lines.push([r.name, C.groupName(r.group), mb(r.day), mb(r.week), mb(r.month)]);
    lines.push(['Total', '', mb(sum(rows.map((r) => r.day))), mb(sum(rows.map((r) => r.week))), mb(sum(rows.map((r) => r.month)))]);
    lines.push([]);
    lines.push(['Date', 'All programs MB']);
    const month = Array.isArray(d.month) ? d.month : [];
    month.forEach((v, i) => {
      const date = new Date(today);
      date.setDate(date.getDate() - (month.length - 1 - i));
      lines.push([dayKey(date), mb(v)]);
    });
    return lines.map((l) => l.map(field).join(',')).join('\r\n') + '\r\n';
  };

  function saveReport(d) {
    const text = C.usageReport(d, new Date());
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([text], { type: 'text/csv' }));
    link.download = `corvane-usage-${dayKey(new Date())}.csv`;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 0);
  }

  function draw(s) {
    const d = s.data || {};
    if (!d.on) return el('div', { class: 'card' }, el('p', { id: 'data-off' }, 'This PC cannot count data per program.'));
    const data = { ...d, rows: Array.isArray(d.rows) ? d.rows : [] };
    const week = Array.isArray(d.week) ? d.week : [];
    const month = Array.isArray(d.month) ? d.month : [];
    const busiest = Math.max(0, ...month);
    const both = (Number(d.recv) || 0) + (Number(d.sent) || 0);
    return [
      d.error ? el('p', { class: 'note warning', id: 'data-error' }, C.fault(d.error, 'Data use could not be counted.')) : null,
      tiles(data),
      nowCard(data.rows),
      el('div', { class: 'card' },
        el('h2', null, 'The last seven days'),
        bars('data-week', week, (i) => daysBack(week.length - 1 - i).toLocaleDateString(undefined, { weekday: 'short' }), 'The last seven days')),
      el('div', { class: 'card' },
        el('h2', null, 'The last 30 days'),
        bars('data-month', month, (i) => daysBack(month.length - 1 - i).toLocaleDateString(), 'The last 30 days'),
        el('p', null, `Busiest day: ${C.size(busiest)}`)),
      el('div', { class: 'card' },
        el('h2', null, 'Received and sent, 30 days'),
        el('meter', { min: 0, max: Math.max(1, both), value: Number(d.recv) || 0, 'aria-label': 'Received and sent, 30 days' }),
        el('p', { id: 'data-split' }, `Received ${C.size(d.recv)}, sent ${C.size(d.sent)}, ${share(Number(d.recv) || 0, both)}% received.`)),
      spanCard(data.rows),
      el('div', { class: 'buttons' }, el('button', { id: 'data-save', on: { click: () => saveReport(data) } }, 'Save a usage report')),
    ];
  }

  C.page('data', { draw });
})();
