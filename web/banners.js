// Banners above the screen, named by their text key: "ui.noPersist",
// "ui.saveFail" and "ui.broken" (the last two alarms).

import { el } from './dom.js';
import { t } from './i18n.js';

const ALARMS = new Set(['ui.saveFail', 'ui.broken']);

export function makeBanners(box) {
  const shown = new Map();  // name → {node, extra}
  const fill = (node, name, extra) => {
    node.replaceChildren(t(name));
    if (extra) node.append(' ', extra());
  };
  return {
    show(name, extra) {
      if (shown.has(name)) return;
      const node = el('p', { class: ALARMS.has(name) ? 'banner alarm' : 'banner' });
      fill(node, name, extra);
      shown.set(name, { node, extra });
      box.appendChild(node);
    },
    hide(name) {
      const b = shown.get(name);
      if (!b) return;
      b.node.remove();
      shown.delete(name);
    },
    relabel() {
      for (const [name, b] of shown) fill(b.node, name, b.extra);
    },
    has: (name) => shown.has(name),
  };
}

// Ties the store's save events to the banners: a failed save shows an alarm
// until a save succeeds; a broken store (once per page load) stays, with a
// reload button.
export function bindSave(rpc, bar, reload) {
  let broken = false;
  rpc.on('saveFail', () => {
    if (!broken) bar.show('ui.saveFail');
  });
  rpc.on('saveOk', () => bar.hide('ui.saveFail'));
  rpc.on('broken', () => {
    if (broken) return;
    broken = true;
    bar.hide('ui.saveFail');
    bar.show('ui.broken', () => el('button', { type: 'button', class: 'chip', onclick: reload }, t('ui.reload')));
  });
}
