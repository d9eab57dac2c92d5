// What a screen shows until its own module lands: an empty screen named for
// assistive tools by its section, so that routing to it always works.
import { el } from '../dom.js';
import { sectionLabel, sectionOf } from '../nav.js';

export function placeholder(name) {
  return function render(ctx, arg) {
    const label = sectionLabel(sectionOf({ name, arg }));
    ctx.mount(el('div', { class: 'screen', 'data-key': `screen-${name}` }, el('h1', { class: 'big' }, label)));
  };
}
