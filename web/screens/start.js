// The start screen. This program is a linked computer: it has no account of
// its own until the phone links it, so the screen is one card that leads to
// the link screen, whatever the account view says.
import { el } from '../dom.js';
import { t } from '../i18n.js';

// data {desktop, ...}; actions {link}
export function render(doc, data, act) {
  return el(
    'div',
    { class: 'screen center', 'data-key': 'screen-start' },
    el(
      'div',
      { class: 'card stack' },
      el('h1', { class: 'big' }, t('ui.welcome')),
      el('p', { class: 'muted' }, t('ui.deskLinkOnly')),
      el('button', { type: 'button', class: 'primary', 'data-act': 'link', onclick: () => act.link() }, t('ui.linkStart')),
    ),
  );
}

export function show(ctx) {
  ctx.mount(render(ctx.doc, { desktop: true }, { link: () => ctx.go('link') }));
}

