// Finding one's way: the quick help of every page, the manual's chapters as nodes, Find a page
// above the menu, and the keyboard.
(() => {
  const C = window.Corvane;
  const { el } = C;
  const byId = (id) => document.getElementById(id);

  // A chapter's parts for the PC: those without `for` or with `for` "pc".
  const forPc = (part) => !part.for || part.for === 'pc';

  C.chapter = (id) => {
    const chapters = C.manual && Array.isArray(C.manual.chapters) ? C.manual.chapters : [];
    const chapter = chapters.find((c) => c.id === id);
    const parts = chapter && Array.isArray(chapter.parts) ? chapter.parts.filter(forPc) : [];
    if (!parts.length) return null;
    return el('div', { class: 'chapter' },
      el('h3', null, chapter.title),
      parts.map((part) => [
        el('h4', null, part.h),
        (part.p || []).map((text) => el('p', null, text)),
        part.steps && part.steps.length ? el('ol', null, part.steps.map((step) => el('li', null, step))) : null,
      ]));
  };

  // ---- Quick help ----------------------------------------------------------------------------

  function quickHelp() {
    const info = C.infoOf(C.current());
    if (!info) return;
    byId('help-title').textContent = info.title;
    byId('help-lines').replaceChildren(...info.lines.map((line) => el('p', null, line)));
    byId('help-more').replaceChildren();
    const read = byId('help-read');
    read.hidden = !C.manual;
    C.modal(byId('help-box'), (settle) => {
      read.onclick = () => {
        const chapter = C.chapter(info.chapter);
        byId('help-more').replaceChildren(chapter || el('p', null, 'The manual has no chapter for this page.'));
        read.hidden = true;
        byId('help-ok').focus();
      };
      byId('help-ok').onclick = () => settle(true);
      byId('help-ok').focus();
    });
  }
  byId('quick-help').addEventListener('click', quickHelp);

  // ---- Find a page ---------------------------------------------------------------------------

  const find = byId('find');
  const hits = byId('hits');

  function found(typed) {
    const wanted = typed.trim().toLowerCase();
    if (!wanted) return [];
    return C.pageInfo.filter((p) => `${p.title} ${p.words}`.toLowerCase().includes(wanted));
  }

  function listHits() {
    const typed = find.value;
    if (!typed.trim()) { hits.replaceChildren(); return; }
    const list = found(typed);
    hits.replaceChildren(...(list.length
      ? list.map((p) => el('button', { 'data-hit': p.name, on: { click: () => choose(p.name) } }, p.title))
      : [el('p', null, `Nothing found for "${typed.trim()}"`)]));
  }

  function choose(page) {
    find.value = '';
    hits.replaceChildren();
    C.go(page);
  }

  find.addEventListener('input', listHits);
  find.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      const first = found(find.value)[0];
      if (first) { event.preventDefault(); choose(first.name); }
    } else if (event.key === 'Escape') {
      event.preventDefault();
      find.value = '';
      hits.replaceChildren();
    }
  });

  // ---- The keyboard --------------------------------------------------------------------------

  const textTypes = ['text', 'password', 'number', 'email', 'url', 'tel'];

  function isPageTextField(node) {
    if (!node || node.tagName !== 'INPUT' || !byId('page').contains(node)) return false;
    return textTypes.includes(node.type) && !node.hasAttribute('data-search');
  }

  // The first enabled main button after the field: in its card, else anywhere on the page.
  function mainButtonAfter(field) {
    const after = (button) => !button.disabled && (field.compareDocumentPosition(button) & Node.DOCUMENT_POSITION_FOLLOWING);
    const card = field.closest('.card');
    const inCard = card ? Array.from(card.querySelectorAll('button.main')).find(after) : null;
    return inCard || Array.from(byId('page').querySelectorAll('button.main')).find(after) || null;
  }

  document.addEventListener('keydown', (event) => {
    if (event.defaultPrevented || document.querySelector('dialog[open]') || byId('down').classList.contains('shown')) return;
    if (event.altKey && !event.ctrlKey && /^Digit[1-9]$/.test(event.code)) {
      const section = C.sections[Number(event.code.slice(5)) - 1];
      if (section) { event.preventDefault(); C.go(section.pages[0][0]); }
      return;
    }
    if (event.key === 'F1') {
      event.preventDefault();
      C.go('help');
      return;
    }
    if (event.ctrlKey && !event.altKey && (event.key === 'f' || event.key === 'F')) {
      event.preventDefault();
      if (C.current() !== 'programs' && C.current() !== 'log') C.go('programs');
      const box = byId('page').querySelector('[data-search]');
      if (box) box.focus();
      return;
    }
    if (event.key === 'Enter' && isPageTextField(event.target)) {
      const button = mainButtonAfter(event.target);
      if (button) { event.preventDefault(); button.click(); }
    }
  });
})();
