// Measures the page tests take in the browser, each returning what it found wrong by name so a
// failure says where:
//
//   await page.evaluate(wordBreaks)      words broken over two lines although their box has room
//                                        for them whole: [{ word, room, width }]
//   await buttonNames(page)              the accessible names that more than one shown control
//                                        of the page carries, as Chromium computes them
//   contrast(a, b)                       the contrast ratio of two colours given as CSS rgb() texts

// A break inside a word (between two characters that are neither a blank nor a slash, backslash
// or hyphen) is counted when the whole word is no wider than the box its text flows in: there it
// had room on a line of its own.
export const wordBreaks = () => {
  const page = document.getElementById('page');
  const between = /[^\s\\/\-\u200b]/;
  const found = [];
  const walker = document.createTreeWalker(page, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.nodeValue;
    if (text.trim().length < 2 || !node.parentElement.getClientRects().length) continue;
    const whole = document.createRange();
    whole.selectNodeContents(node);
    const lines = new Set(Array.from(whole.getClientRects()).filter((r) => r.width > 0).map((r) => Math.round(r.top)));
    if (lines.size < 2) continue;
    const boxes = [];
    const range = document.createRange();
    for (let i = 0; i < text.length; i += 1) {
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const r = Array.from(range.getClientRects()).find((x) => x.width > 0);
      boxes.push(r ? { top: Math.round(r.top), width: r.width } : null);
    }
    let block = node.parentElement;
    while (block && getComputedStyle(block).display.startsWith('inline')) block = block.parentElement;
    const style = getComputedStyle(block);
    const room = block.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    for (let i = 1; i < text.length; i += 1) {
      const [a, b] = [boxes[i - 1], boxes[i]];
      if (!a || !b || b.top <= a.top || !between.test(text[i - 1]) || !between.test(text[i])) continue;
      let start = i - 1;
      let end = i;
      while (start > 0 && between.test(text[start - 1])) start -= 1;
      while (end + 1 < text.length && between.test(text[end + 1])) end += 1;
      let width = 0;
      for (let k = start; k <= end; k += 1) width += boxes[k] ? boxes[k].width : 0;
      if (width <= room + 0.5) found.push({ word: text.slice(start, end + 1), room: Math.round(room), width: Math.round(width) });
    }
  }
  return found;
};

// The controls of the page itself (buttons, switches, disclosures, tick boxes), not the menu
// and tabs around it; what is folded away is not in the tree and not counted.
export async function buttonNames(page) {
  const session = await page.context().newCDPSession(page);
  try {
    const { root } = await session.send('DOM.getDocument', { depth: 0 });
    const { nodeId } = await session.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#page' });
    const names = [];
    for (const role of ['button', 'switch', 'DisclosureTriangle', 'checkbox']) {
      const { nodes } = await session.send('Accessibility.queryAXTree', { nodeId, role });
      for (const n of nodes) if (!n.ignored) names.push((n.name && n.name.value) || '');
    }
    const counts = new Map();
    for (const name of names) counts.set(name, (counts.get(name) || 0) + 1);
    return { all: names.length, repeated: [...counts].filter(([, n]) => n > 1).map(([name, n]) => `${name} (${n})`) };
  } finally {
    await session.detach();
  }
}

const channels = (css) => css.match(/[\d.]+/g).slice(0, 3).map(Number);
const luminance = (css) => {
  const [r, g, b] = channels(css).map((v) => {
    const c = v / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};

export function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}
