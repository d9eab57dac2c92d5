// The wide layout: at 900 px and up the section rail and the section's
// column stand beside the screen. The column is rebuilt on every update; a
// newer update drops an older one still loading.
import { t } from './i18n.js';
import { countsOf, isOpen, renderNav, sectionLabel, sectionOf } from './nav.js';

export const wideQuery = '(min-width: 900px)';

// {doc, side, mq, ui, columns}: `ui()` gives what the columns need (rpc,
// go, counts and the rest); columns[sec] = {load(rpc, ui), render(doc, data,
// actions), actions}.
export function makeSide({ doc, side, mq, ui, columns }) {
  let route = null;
  let serial = 0;
  let listener = null;

  const hide = () => {
    side.hidden = true;
    side.replaceChildren();
    side.removeAttribute('aria-label');
  };

  const focusMark = () => {
    const a = doc.activeElement;
    if (!a || !side.contains(a)) return null;
    const key = a.getAttribute && a.getAttribute('data-key');
    if (key) return { key };
    return { index: [...side.querySelectorAll('button')].indexOf(a) };
  };

  const refocus = (mark) => {
    if (!mark) return;
    let target = null;
    if (mark.key) target = [...side.querySelectorAll('[data-key]')].find((n) => n.getAttribute('data-key') === mark.key);
    if (!target && mark.index >= 0) target = side.querySelectorAll('button')[mark.index];
    if (target) target.focus();
  };

  const update = async (r) => {
    route = r;
    const my = ++serial;
    const sec = sectionOf(r);
    if (!mq.matches || !sec) {
      hide();
      return;
    }
    side.hidden = false;
    const u = ui();
    const column = columns[sec];
    let data = null;
    let counts;
    try {
      if (column) data = await column.load(u.rpc, u);
      if (data && data.counts) counts = data.counts;
      else if (sec === 'chats' && data) counts = countsOf(data);
      else counts = countsOf(await u.rpc.call('list', { folder: 'all' }));
    } catch {
      return;
    }
    if (my !== serial) return;
    const top = side.scrollTop;
    const mark = focusMark();
    side.setAttribute('aria-label', sec === 'chats' ? t('ui.chatListLabel') : sectionLabel(sec));
    const rail = renderNav(doc, { sec, ...counts }, { go: u.goSection }, true);
    let node = null;
    if (column) {
      const actions = {
        ...(column.actions || {}),
        refresh: () => update(route),
        isOpen: (item) => isOpen(route, item),
      };
      node = column.render(doc, data, actions);
    }
    if (node && side.children[1] === node) side.replaceChild(rail, side.children[0]);
    else if (node) {
      node.classList.add('column');
      side.replaceChildren(rail, node);
    }
    else side.replaceChildren(rail);
    side.scrollTop = top;
    refocus(mark);
  };

  return {
    update,
    wide: () => Boolean(mq.matches),
    onChange(f) {
      if (listener) mq.removeEventListener('change', listener);
      listener = f;
      mq.addEventListener('change', listener);
    },
    clear() {
      serial += 1;
      hide();
    },
  };
}
