// The link screen: shows the QR code the phone scans, counts its life down,
// and reloads into the linked account once the phone has allowed it.
import { devName } from '../devname.js';
import { el } from '../dom.js';
import { errText, t } from '../i18n.js';
import { cancelBtn } from '../icons.js';
import { plainSentence } from '../isolate.js';

// The per-tab storage key that makes the next page tell which phone linked.
export const LINKED = 'zelvo-linked';

// A code whose life the program leaves out lives two minutes.
export const DEFAULT_LIFE_MS = 120000;
const TICK_MS = 1000;

// The toast naming the linked account: a plain string, so the account's
// name carries its own isolate.
export function linkedText(me) {
  const m = me || {};
  const p = { name: String(m.name ?? ''), id: String(m.id ?? '') };
  return Number(m.days) > 0 ? plainSentence('ui.linkedPhoneDays', { ...p, n: Number(m.days) }) : plainSentence('ui.linkedPhone', p);
}

const PNG_ADDRESS = 'data:image/png;base64,';

// data {png, step, left, error}; actions {cancel, retry}
export function render(doc, data, act) {
  const body = [];
  if (data.step === 'ask') body.push(el('p', { 'data-key': 'link-ask' }, t('ui.linkAsk')));
  else if (data.step === 'pack') body.push(el('p', { 'data-key': 'link-pack' }, t('ui.linkPack')));
  else if (data.step === 'fail') {
    body.push(
      el('p', { role: 'alert', 'data-key': 'link-error' }, data.error || t('ui.linkFail')),
      el('button', { type: 'button', class: 'primary', 'data-act': 'retry', onclick: () => act.retry() }, t('ui.linkRetry')),
    );
  } else {
    body.push(el('ol', { class: 'stack' }, ['ui.linkStep1', 'ui.linkStep2', 'ui.linkStep3'].map((k) => el('li', null, t(k)))));
    // The program sends the picture as a PNG data address; nothing else is shown.
    if (data.png.startsWith(PNG_ADDRESS)) {
      body.push(el('img', { class: 'qr link', src: data.png, 'aria-label': t('ui.linkQR'), role: 'img' }));
      if (data.left > 0) body.push(el('p', { class: 'muted', 'data-key': 'link-left' }, t('ui.linkLeftSec', { n: data.left })));
    } else body.push(el('p', { class: 'muted', 'data-key': 'link-wait' }, t('ui.linkWait')));
    body.push(el('p', { class: 'small muted' }, t('ui.linkNote')));
  }
  return el(
    'div',
    { class: 'screen', 'data-key': 'screen-link' },
    el('div', { class: 'bar' }, cancelBtn(() => act.cancel(), 'link-cancel'), el('h1', null, t('ui.linkTitle'))),
    el('div', { class: 'stack wrap' }, body),
  );
}

// The open link screen, fed by the program's linkQR events.
let open = null;

export function onQR(d) {
  if (open) open.qr(d || {});
}

// Each link the screen starts is named, and its cancel names the same: the
// program may get the cancel before the link, and must never take it for a
// later one.
function newAttempt() {
  const bytes = crypto.getRandomValues(new Uint8Array(12));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

const PAGE_CLOCK = Object.freeze({
  now: () => Date.now(),
  every: (f, ms) => setInterval(f, ms),
  stop: (h) => clearInterval(h),
});

// With the arg 'again' the link replaces an account that only the relay
// calls unlinked: a cancel or a failure goes back to the shell's choice.
export function show(ctx, arg, _sub, clock = PAGE_CLOCK) {
  const again = arg === 'again';
  const attempt = newAttempt();
  const st = { png: '', step: 'qr', until: 0, error: '' };
  let timer = null;
  let gone = false;
  const stopTimer = () => {
    if (timer !== null) clock.stop(timer);
    timer = null;
  };
  const leave = () => {
    gone = true;
    stopTimer();
    if (open === self) open = null;
  };
  const left = () => Math.max(0, Math.round((st.until - clock.now()) / 1000));
  const draw = () => {
    if (gone) return;
    const ok = ctx.mount(render(ctx.doc, { png: st.png, step: st.step, left: left(), error: st.error }, act));
    if (ok === false) {
      leave();
      return;
    }
    if (st.step === 'qr' && st.png) {
      if (timer === null) timer = clock.every(draw, TICK_MS);
    } else stopTimer();
  };
  const act = {
    cancel() {
      leave();
      Promise.resolve(ctx.rpc.call('linkCancel', { attempt })).catch(() => {});
      if (again) ctx.relinkEnded();
      else ctx.go('start');
    },
    retry() {
      leave();
      show(ctx, arg, _sub, clock);
    },
  };
  const self = {
    qr(d) {
      if (d.png) {
        st.png = String(d.png);
        st.step = 'qr';
        const life = Number(d.life);
        st.until = clock.now() + (life > 0 ? life : DEFAULT_LIFE_MS);
      } else {
        st.png = '';
        st.step = d.allowed ? 'pack' : 'ask';
      }
      draw();
    },
  };
  open = self;
  draw();
  ctx.rpc.call('link', { name: devName('', { desktop: true }), attempt }).then(
    () => {
      if (gone) return;
      leave();
      try {
        globalThis.sessionStorage.setItem(LINKED, '1');
      } catch {
        // no per-tab storage: only the later notice is lost
      }
      globalThis.location.replace('/web/');
    },
    (e) => {
      if (gone || open !== self) return;
      if (again) {
        leave();
        ctx.toast(errText(e));
        ctx.relinkEnded();
        return;
      }
      st.step = 'fail';
      st.error = errText(e);
      draw();
    },
  );
}
