// The Family filter page: three switches, each sending the whole family record with its one
// key turned over.
(() => {
  const C = window.Corvane;
  const { el } = C;

  const keys = ['adult', 'gambling', 'safeSearch'];

  function record(state) {
    const family = state.family || {};
    return Object.fromEntries(keys.map((k) => [k, Boolean(family[k])]));
  }

  function card(state, key, title, words) {
    const family = record(state);
    const turned = { ...family, [key]: !family[key] };
    return el('section', { class: 'card', 'data-family': key, 'aria-labelledby': `family-${key}` },
      el('div', { class: 'row spread' },
        el('h2', { id: `family-${key}` }, title, family[key] ? C.tag('On', 'good') : C.tag('Off')),
        C.toggle(title, family[key], { op: 'family', text: JSON.stringify(turned) }, !state.canEdit)),
      el('p', null, words));
  }

  C.page('filter', {
    draw(state) {
      const anyOn = Object.values(record(state)).some(Boolean);
      return [
        C.staffNote(state),
        C.lockBanner(state),
        card(state, 'adult', 'Adult sites', `${state.familyAdult || 0} well-known adult sites rest. `
          + 'The list comes with Corvane and grows with its updates; no list can hold every site.'),
        card(state, 'gambling', 'Betting sites', `${state.familyGambling || 0} well-known betting and gambling sites rest.`),
        card(state, 'safeSearch', 'Safe search', 'The big search sites and the video site are asked for their own safe results. '
          + "On a PC this covers the search site's main address, not its country pages."),
        anyOn && state.sitesError ? el('p', { class: 'note warning' }, C.fault(state.sitesError, 'The websites that rest could not be set.')) : null,
        el('div', { class: 'card' },
          el('h2', null, 'How it works'),
          el('p', null, 'The filter works by site name on this PC. No page is read and nothing is sent anywhere. '
            + 'A refused site shows on the Activity page with the reason.'),
          el('p', null, 'A pause on Health check lifts the filter for its minutes. '
            + 'A name server set inside a browser is switched back while the filter is on.')),
      ];
    },
  });
})();
