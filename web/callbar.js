// The phone's bar that leads back to a running call: a full-width button,
// first in the page, hidden until the phone host says its call window runs.
// Pressing it while shown asks the host to bring that window back.
//
//   const bar = makeCallBar(doc, () => native.callResume());
//   bar.set(on)     shown only when `on` is exactly true
//   bar.active()    whether it is shown (the seal waits for it)
//   bar.relabel()   rewrites its text in the current language
import { el } from './dom.js';
import { t } from './i18n.js';

export function makeCallBar(doc, resume) {
  let on = false;
  const node = el('button', {
    type: 'button', class: 'callbar', 'aria-hidden': 'true', 'data-key': 'callbar',
    onclick: () => {
      if (on && typeof resume === 'function') resume();
    },
  }, t('ui.callBar'));
  return {
    node,
    set(value) {
      on = value === true;
      node.classList.toggle('on', on);
      node.setAttribute('aria-hidden', on ? 'false' : 'true');
    },
    active: () => on,
    relabel() {
      node.textContent = t('ui.callBar');
    },
  };
}
