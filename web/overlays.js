// The registry of open overlays (dialogs, sheets, menus), their names for
// assistive tools, the Back key of the phone and focus keeping.

export function makeOverlays() {
  const open = [];  // [{close, cls}], oldest first
  const classesOf = (o) => String(o.cls || '').split(/\s+/).filter(Boolean);
  return {
    add(close, cls) {
      open.push({ close, cls });
    },
    remove(close) {
      const i = open.findIndex((o) => o.close === close);
      if (i >= 0) open.splice(i, 1);
    },
    size: () => open.length,
    has: (cls) => open.some((o) => classesOf(o).includes(cls)),
    closeTop() {
      if (open.length === 0) return false;
      open[open.length - 1].close();
      return true;
    },
    closeAll(keep) {
      for (const o of [...open].reverse()) {
        if (keep && classesOf(o).includes(keep)) continue;
        o.close();
      }
    },
  };
}

let dialogCount = 0;

function firstHeading(node) {
  if (!node || node.nodeType !== 1) return null;
  if (node.tagName === 'H1' || node.tagName === 'H2') return node;
  for (const c of node.children) {
    const h = firstHeading(c);
    if (h) return h;
  }
  return null;
}

// Points the wrapper's aria-labelledby at the dialog's first heading.
export function nameDialog(wrap, node) {
  const h = firstHeading(node);
  if (!h) return;
  if (!h.id) h.id = `dlg-title-${++dialogCount}`;
  wrap.setAttribute('aria-labelledby', h.id);
}

function firstBack(node) {
  if (!node || node.nodeType !== 1) return null;
  if (node.tagName === 'BUTTON' && node.hasAttribute('data-back')) return node;
  for (const c of node.children) {
    const b = firstBack(c);
    if (b) return b;
  }
  return null;
}

// The phone's Back key: leave while a call rings, else close the top
// overlay, else the screen's Back button, else home, else leave.
export function pressBack(overlays, screen, toBack, toHome) {
  if (overlays.has('ring-wrap')) {
    toBack();
    return 'toBack';
  }
  if (overlays.closeTop()) return 'overlay';
  const b = firstBack(screen);
  if (b) {
    b.click();
    return 'screen';
  }
  if (toHome && toHome() === true) return 'home';
  toBack();
  return 'toBack';
}

// The keyboard's focus shows the whole row it lands in: a check box is
// smaller than its label's row, which would otherwise stay cut at the edge
// of a box that scrolls.
export function showFocusedRows(wrap) {
  wrap.addEventListener('focusin', (e) => {
    const row = e.target.closest('label');
    if (row && wrap.contains(row)) row.scrollIntoView({ block: 'nearest' });
  });
}

// Remembers the focused element; the returned function focuses it again
// while it is still in the document.
export function keepFocus(doc) {
  const was = doc.activeElement;
  return () => {
    if (was && was !== doc.body && doc.contains(was) && typeof was.focus === 'function') was.focus();
  };
}
