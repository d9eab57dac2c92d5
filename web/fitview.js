// A guard against a document left scrolled after the on-screen keyboard
// closes: the body is pinned to the window, so any scroll of the document
// itself is the web view's doing and is undone once nobody types.

const NOT_TYPING = new Set(['button', 'checkbox', 'radio', 'range', 'file', 'submit', 'reset', 'color', 'image']);

export function typing(doc) {
  const a = doc.activeElement;
  if (!a) return false;
  if (a.isContentEditable) return true;
  const tag = a.tagName;
  if (tag === 'TEXTAREA') return true;
  return tag === 'INPUT' && !NOT_TYPING.has(String(a.type || 'text').toLowerCase());
}

export function startFitView(win, doc) {
  const fit = () => {
    if (typing(doc)) return;
    const se = doc.scrollingElement || doc.documentElement;
    const vv = win.visualViewport;
    if ((se && se.scrollTop > 0) || win.scrollY !== 0 || (vv && vv.offsetTop > 0)) {
      win.scrollTo(0, 0);
      if (se) se.scrollTop = 0;
    }
  };
  const twice = () => {
    fit();
    win.setTimeout(fit, 300);
  };
  fit();
  win.addEventListener('resize', twice);
  if (win.visualViewport) win.visualViewport.addEventListener('resize', twice);
  doc.addEventListener('focusout', twice);
  return fit;
}
