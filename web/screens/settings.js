// The settings screen: its data, its handlers, the shared blocks (language,
// look, devices, desktop), the PIN dialogs, the log-out step and the update
// check. The layout is setsec.js.
import { el } from '../dom.js';
import { enterPresses } from '../enterkey.js';
import { currentLang, errText, fmtFull, LANGS, t } from '../i18n.js';
import { sentence } from '../isolate.js';
import { loadLangPref } from '../langpref.js';
import { pinForm } from './pinform.js';
import { MAX_DEVICES, startLink, unlink } from './linkphone.js';
import { startOut } from './transfer.js';
import { platformAct, platformData, withDeadline } from './setplatform.js';
import { ask as askYesNo, tell } from './chatkit.js';
import {
  enginePrefs, isSec, pinIsSet, pinMust, renderAbout, renderBody, renderRoot, renderSection, versionOf,
} from './setsec.js';

// ---- Data ----

export async function loadData(ui) {
  const me = ui.me || {};
  const caps = me.caps || {};
  const d = {
    id: String(me.id ?? ''), name: String(me.name ?? ''), linked: Boolean(me.linked), desktop: Boolean(ui.desktop),
    devAdmin: Boolean(caps.devicesAdmin) && Boolean(ui.native) && ui.native.kind === 'android', transfer: Boolean(caps.transfer), invite: Boolean(caps.invite),
    prefs: null, devices: null, desk: null, lang: '', theme: ui.look ? ui.look() : { theme: '', art: true },
  };
  const [prefs, devices, desk, lang, platform] = await Promise.all([
    ui.rpc.call('prefs', {}).catch(() => null),
    d.linked || d.devAdmin ? ui.rpc.call('devices', {}).catch(() => null) : null,
    d.desktop ? ui.desk('desk.info', {}).catch(() => null) : null,
    loadLangPref().catch(() => ''),
    platformData(ui),
  ]);
  d.prefs = prefs && typeof prefs === 'object' ? prefs : null;
  d.devices = Array.isArray(devices) ? devices : null;
  d.desk = desk && typeof desk === 'object' ? desk : null;
  d.lang = typeof lang === 'string' ? lang : '';
  return Object.assign(d, platform);
}

// ---- Module state that outlives a draw ----

const UPDATE_KEEP_MS = 60000;
// The desktop program downloads the update before it answers.
const UPDATE_DEADLINE_DESK_MS = 600000;
const UPDATE_DEADLINE_MS = 90000;
let lastCheck = null; // {at, text}
let checking = false;
let focusKey = '';
let closeDialog = null;
const col = { root: null, lang: '', q: '', go: null };
// A computer's linking code from the phone host, waiting for the devices
// section.
let linkCode = null;

export function left(from, to) {
  if (from && from.name === 'protect' && !(to && to.name === 'protect')) protectPin = '';
  if (closeDialog) closeDialog(true);
  focusKey = '';
  if (!to || !['settings', 'hidden', 'backup', 'transferOut'].includes(to.name)) {
    col.q = '';
    linkCode = null;
  }
}

// The PIN this protection screen has set, so a second try changes it rather
// than setting another; forgotten once the screen succeeds or is left.
let protectPin = '';

// ---- Small row helpers ----

export function check(label, on, handler, key) {
  const box = el('input', { type: 'checkbox', checked: on, 'data-key': key, onchange: () => handler(box.checked) });
  return el('label', { class: 'check' }, box, el('span', null, label));
}

export function select(spoken, values, names, cur, handler, key) {
  const s = el(
    'select',
    { 'aria-label': spoken || null, 'data-key': key, onchange: () => handler(s.value) },
    values.map((v) => el('option', { value: v }, names[v] ?? String(v))),
  );
  s.value = String(cur);
  return s;
}

// ---- The log-out step and the update check ----

// False when the user stopped it at the no-network question. The questions
// and the notice are the page's own dialogs; the step goes on once the
// notice is closed, so it is read before the page starts over.
export async function logoutStep(ui) {
  let r = await ui.rpc.call('logout', {});
  if (r && r.nonet) {
    if (!(await askYesNo(ui, t('ui.logoutNoNet'), 'ui.logout', true))) return false;
    r = await ui.rpc.call('logout', { force: true });
  }
  if (r && r.told === false) await tell(ui, t('ui.logoutLate'));
  return true;
}

async function deskUpdateNow(ui) {
  try {
    const r = await ui.desk('desk.updateNow', {});
    return { state: r && r.restart ? 'started' : 'none' };
  } catch (e) {
    return { state: 'error', error: e };
  }
}

export async function updateCheck(ui, now = () => Date.now()) {
  if (checking) return;
  const at = now();
  if (lastCheck && at >= lastCheck.at && at - lastCheck.at < UPDATE_KEEP_MS) {
    ui.toast(lastCheck.text);
    return;
  }
  checking = true;
  ui.toast(t('ui.deskUpdating'));
  let text;
  let keep = false;
  try {
    const r = ui.desktop
      ? await withDeadline(deskUpdateNow(ui), UPDATE_DEADLINE_DESK_MS, { state: 'noAnswer' })
      : await withDeadline(Promise.resolve(ui.native.updateNow()), UPDATE_DEADLINE_MS, { state: 'noAnswer' });
    keep = ['none', 'started', 'later'].includes(r.state);
    if (r.state === 'none') text = t('ui.deskUpToDate');
    else if (r.state === 'started') text = t(ui.desktop ? 'ui.deskUpdateRestart' : 'ui.updateStarted');
    else if (r.state === 'later') text = t('ui.updateLater');
    else if (r.state === 'noAnswer') text = t('ui.updateNoAnswer');
    else text = (r.error && errText(r.error)) || t('ui.updateFailed');
  } catch (e) {
    text = errText(e);
  } finally {
    checking = false;
  }
  if (keep) lastCheck = { at, text };
  ui.toast(text);
}

// ---- Handlers ----

export function sectionAct(ui, d) {
  const redraw = () => ui.refresh();
  const save = async (m, a, msg) => {
    try {
      await ui.rpc.call(m, a);
    } catch (e) {
      ui.toast(errText(e));
      return;
    }
    try {
      ui.setPrefs(await ui.rpc.call('prefs', {}));
    } catch {
      // the engine has saved; the next draw reads them again
    }
    if (msg) ui.toast(msg);
    redraw();
  };
  // Moves the keys as `method` says, then checks a PIN typed beside the move
  // into the chip; the page tells the first failure and redraws on success.
  const moveKeys = async (method, done, pin) => {
    try {
      await ui.desk(method, {});
      if (pin) await ui.rpc.call('checkPIN', { pin });
    } catch (e) {
      ui.toast(errText(e));
      return;
    }
    ui.toast(t(done));
    redraw();
  };
  const act = {
    ...platformAct(ui),
    open: (sec) => ui.go('settings', sec),
    root: () => ui.go('settings'),
    myQR: () => ui.go('add', 'profile'),
    async save(name) {
      const v = String(name ?? '').trim();
      if (!v) return;
      try {
        await ui.rpc.call('setName', { name: v });
      } catch (e) {
        ui.toast(errText(e));
        return;
      }
      if (ui.me) ui.me.name = v;
      ui.toast(t('ui.saved'));
      redraw();
    },
    defTimer: (sec) => save('setDefaultTimer', { sec: Number(sec) }),
    readReceipts: (on) => save('setReadReceipts', { on }),
    incognito: (on) => save('setIncognito', { on }),
    preview: (on) => save('setPreview', { on }),
    relay: (on) => save('setForceRelay', { on }),
    enterSend: (on) => save('setEnterSend', { v: on ? 1 : 2 }),
    async setLang(code) {
      try {
        await ui.setLang(code);
      } catch (e) {
        ui.toast(errText(e));
      }
    },
    async setTheme(choice) {
      try {
        await ui.setTheme(choice);
      } catch (e) {
        ui.toast(errText(e));
      }
    },
    async logout() {
      if (!(await askYesNo(ui, t('ui.logoutAsk'), 'ui.logout', true))) return;
      try {
        if (await logoutStep(ui)) globalThis.location.replace('/web/');
      } catch (e) {
        ui.toast(errText(e));
      }
    },
    async deskSet(k, v) {
      try {
        await ui.desk('desk.set', { k, v });
      } catch (e) {
        ui.toast(errText(e));
      }
      redraw();
    },
    toKeyring: () => moveKeys('desk.toKeyring', 'ui.deskToKeyringDone'),
    toChip: (pin) => moveKeys('desk.toChip', 'ui.deskToChipDone', pin),
    async wipe() {
      if (!(await askYesNo(ui, t('ui.wipeAsk'), 'ui.wipe', true))) return;
      try {
        await ui.rpc.call('wipe', {});
      } catch (e) {
        // The engine has stopped, and what is left of the store is not whole.
        ui.fatal(t('ui.wipeFailed', { err: errText(e) }));
        return;
      }
      globalThis.location.replace('/web/');
    },
    deskUpdate: () => updateCheck(ui),
    hidden: () => ui.go('hidden'),
    backup: () => ui.go('backup'),
    link: (text) => startLink(ui, pinIsSet(d), text),
    unlink: (device) => unlink(ui, device),
    // Offered only where the session can move the account (a phone).
    moveOut: () => startOut(ui, pinIsSet(d)),
    async uninstall() {
      if (!(await askYesNo(ui, t('ui.deskUninstallAsk'), 'ui.deskUninstall', true))) return;
      try {
        if (d.linked && !(await logoutStep(ui))) return;
        await ui.desk('desk.uninstall', {});
      } catch (e) {
        ui.toast(errText(e));
      }
    },
    ask: (kind, extra) => ask(ui, d, kind, extra),
  };
  return act;
}

// ---- PIN dialogs ----

const lockState = (d) => {
  const L = enginePrefs(d).Lock;
  const bioAvail = Boolean(d.desktop ? d.desk && d.desk.hello : d.phone && d.phone.bio);
  // A phone whose host did not answer keeps the stored choice.
  return { on: pinMust(d) ? true : Boolean(L.On), after: d.desktop ? 0 : Number(L.After) || 0, bio: bioAvail || d.phone ? Boolean(L.Bio) : false };
};

const CALLS = {
  set: (v) => ['setPIN', { old: '', pin: v.new }],
  change: (v) => ['setPIN', { old: v.cur, pin: v.new }],
  clear: (v) => ['clearPIN', { pin: v.cur }],
  lock: (v, x) => ['setLock', { pin: v.cur, on: Boolean(x.on), after: Number(x.after) || 0, bio: Boolean(x.bio) }],
  duress: (v) => ['setDuress', { pin: v.cur, duress: v.duress }],
  duressClear: (v) => ['clearDuress', { pin: v.cur }],
};

function focusFor(kind, extra, cur) {
  if (kind === 'lock') {
    if (extra.on !== cur.on) return 'sec-lock-on';
    if (extra.after !== cur.after) return 'sec-lock-after';
    return 'sec-lock-bio';
  }
  return { set: 'sec-change', change: 'sec-change', clear: 'sec-set', duress: 'sec-duress', duressClear: 'sec-duressClear' }[kind];
}

export function ask(ui, d, kind, extra) {
  if (!CALLS[kind]) return;
  const cur = lockState(d);
  const x = kind === 'lock' ? { ...cur, ...extra } : {};
  const key = focusFor(kind, x, cur);
  let saved = false;
  const node = pinForm(ui.doc, kind, {
    async ok(values) {
      const [m, a] = CALLS[kind](values, x);
      focusKey = key;
      try {
        await ui.rpc.call(m, a);
      } catch (e) {
        focusKey = '';
        return errText(e);
      }
      saved = true;
      try {
        ui.setPrefs(await ui.rpc.call('prefs', {}));
      } catch {
        // saved already
      }
      ui.toast(t('ui.saved'));
      ui.refresh();
      return '';
    },
    close: () => closer(),
  }, { long: pinMust(d) });
  if (closeDialog) closeDialog(true);
  let byLeaving = false;
  const shut = ui.overlay(node, () => {
    node.wipe();
    if (closeDialog === closer) closeDialog = null;
    if (kind === 'lock' && !saved && !byLeaving) ui.refresh();
  }, 'pinform');
  function closer(leaving = false) {
    byLeaving = leaving;
    shut();
  }
  closeDialog = closer;
}

// ---- Blocks ----

export function langBox(d, act) {
  const names = { '': t('ui.langSystem') };
  for (const l of LANGS) names[l.code] = l.name;
  return el('label', { class: 'field stack' }, el('span', null, t('ui.langLabel')), select(null, ['', ...LANGS.map((l) => l.code)], names, d.lang, (v) => act.setLang(v), 'set-lang'));
}

export function lookBox(d, act) {
  const th = d.theme || { theme: '', art: true };
  return [
    el('h2', null, t('ui.lookSection')),
    el('label', { class: 'field stack' }, el('span', null, t('ui.themeLabel')),
      select(null, ['', 'light', 'dark'], { '': t('ui.themeSystem'), light: t('ui.themeLight'), dark: t('ui.themeDark') }, th.theme || '', (v) => act.setTheme({ theme: v, art: th.art !== false }), 'set-theme')),
    check(t('ui.artLabel'), th.art !== false, (on) => act.setTheme({ theme: th.theme || '', art: on }), 'set-art'),
  ];
}

// The devices block; the primary phone (devAdmin) also links and unlinks.
export function devicesBox(d, act = {}) {
  const admin = d.devAdmin === true;
  const list = d.devices || [];
  const rows = list.map((v) => {
    const name = v.Kind === 0 && !v.Name ? t('ui.devPhone') : String(v.Name ?? '');
    return el(
      'div',
      { class: 'card stack', 'data-key': 'device' },
      el('b', null, v.This ? sentence('ui.devNameThis', { name }) : name),
      el('span', { class: 'small muted' }, t('ui.devAtN', { when: v.At ? fmtFull(v.At) : t('ui.devNoSeen') })),
      admin && v.This ? null : el('span', { class: 'small muted' }, t('ui.devSeenN', { when: v.Seen ? fmtFull(v.Seen) : t('ui.devNoSeen') })),
      admin && !v.This
        ? el('button', { type: 'button', class: 'danger', 'data-act': 'unlink', onclick: () => act.unlink({ id: v.ID, name }) }, t('ui.devUnlink'))
        : null,
    );
  });
  if (!admin) return [el('h2', null, t('ui.devTitle')), rows, el('p', { class: 'small muted' }, t('ui.linkedNote'))];
  const full = list.length >= MAX_DEVICES;
  return [
    el('h2', null, t('ui.devTitle')),
    el('p', { class: 'small muted' }, t('ui.devLinkHow')),
    el('button', { type: 'button', class: 'primary', 'data-act': 'devLink', disabled: full, onclick: () => act.link() }, t('ui.devLink')),
    full ? el('p', { class: 'small warn', 'data-key': 'dev-full' }, t('ui.devFull')) : null,
    rows,
  ];
}

export const AUTOLOCK = Object.freeze([0, -1, 60, 300, 3600]);
export const autolockShown = (v) => (AUTOLOCK.includes(Number(v)) ? Number(v) : 0);

export function chipWarning(info) {
  if (!info || info.chip !== false) return null;
  return el('p', { class: 'banner warn', role: 'note', 'data-key': 'chip-warn' }, t(info.chipBroken ? 'ui.deskChipBroken' : 'ui.deskNoChip'));
}

// The keys kept in a file on this computer, and their move into the keyring
// once one can take them.
function keyFileBox(info, act) {
  if (info.protector !== 'file') return null;
  return [
    el('p', { class: 'banner warn', role: 'note', 'data-key': 'keyfile-warn' }, t('ui.deskKeyFile')),
    info.keyringNow === true
      ? [
          el('p', null, t('ui.deskKeyringNow')),
          el('button', { type: 'button', class: 'primary', 'data-act': 'toKeyring', onclick: () => act.toKeyring() }, t('ui.deskToKeyring')),
        ]
      : null,
  ];
}

export function deskBox(d, act) {
  const info = d.desk || {};
  const out = [el('h2', null, t('ui.deskSection')), chipWarning(info), keyFileBox(info, act)];
  if (info.chip === false && info.chipNow === true) {
    const pin = pinIsSet(d)
      ? el('input', {
        type: 'password', class: 'field', inputmode: 'numeric', autocomplete: 'one-time-code', placeholder: t('ui.pinCur'), 'aria-label': t('ui.pinCur'),
        'data-key': 'chip-pin',
      })
      : null;
    out.push(
      el('p', null, t('ui.deskChipNow')),
      pin,
      enterPresses(el('button', { type: 'button', class: 'primary', 'data-act': 'toChip', onclick: () => act.toChip(pin ? pin.value : '') }, t('ui.deskToChip')), pin),
    );
  }
  const names = { 0: t('ui.deskAutoBoot'), '-1': t('ui.deskAutoSession') };
  for (const s of [60, 300, 3600]) names[s] = t(`ui.deskAutoMin.${s}`);
  out.push(
    el(
      'div',
      { class: 'card stack' },
      el('span', null, t('ui.deskAutoLock')),
      select(t('ui.deskAutoLock'), AUTOLOCK, names, autolockShown(info.autolock), (v) => act.deskSet('autolock', Number(v)), 'desk-autolock'),
      check(t('ui.deskAutostart'), Boolean(info.autostart), (on) => act.deskSet('autostart', on), 'desk-autostart'),
    ),
    el('button', { type: 'button', class: 'danger', 'data-act': 'uninstall', onclick: () => act.uninstall() }, t('ui.deskUninstall')),
  );
  return out;
}

// ---- The screen ----

export async function show(ui, arg) {
  const d = await loadData(ui);
  if (!ui.alive()) return;
  const act = sectionAct(ui, d);
  const sec = isSec(d, arg) ? arg : '';
  const mounted = sec ? showSection(ui, d, act, sec) : showRoot(ui, d, act);
  if (mounted && d.phone) runLinkCode(ui, d, act, sec);
}

function showRoot(ui, d, act) {
  if (ui.wide()) {
    return ui.mount(el('div', { class: 'screen center', 'data-key': 'screen-settings' }, el('p', { class: 'muted' }, t('ui.pickSection')))) !== false;
  }
  return ui.mount(renderRoot(ui.doc, d, { ...act, typed: (q) => (col.q = q) }, col.q).node) !== false;
}

function showSection(ui, d, act, sec) {
  const node = renderSection(ui.doc, d, act, sec, renderBody(ui.doc, d, act, sec));
  const mounted = ui.mount(node) !== false;
  if (mounted && focusKey) {
    const target = node.querySelector(`[data-key="${focusKey}"]`);
    focusKey = '';
    if (target) target.focus();
  }
  return mounted;
}

// A computer's linking code handed over by the phone host: only the primary
// phone links devices, and it links them from the devices section.
function runLinkCode(ui, d, act, sec) {
  const code = linkCode || (typeof ui.takeLink === 'function' ? ui.takeLink() : null);
  linkCode = null;
  if (!code) return;
  if (!d.devAdmin) {
    ui.toast(t('ui.linkErrPrimary'));
  } else if (sec !== 'devices') {
    linkCode = code;
    ui.go('settings', 'devices');
  } else {
    act.link(code);
  }
}

// The section column of the wide layout: the root, kept in place while the
// language stays, so typing in its search is never disturbed.
const SEC_IDS = ['profile', 'security', 'privacy', 'calls', 'look', 'notify', 'devices', 'backup', 'desktop', 'about'];

export const column = {
  load(rpc, ui) {
    col.go = ui.go;
    return loadData({ ...ui, rpc });
  },
  render(doc, d, actions) {
    if (!d) return null;
    const sel = SEC_IDS.find((s) => actions.isOpen({ sec: s })) || '';
    const act = { open: (s) => col.go('settings', s), typed: (q) => (col.q = q) };
    if (col.root && col.root.node.isConnected && col.lang === currentLang()) {
      col.root.update(d, act, sel);
      return col.root.node;
    }
    col.root = renderRoot(doc, d, act, col.q, sel);
    col.root.node.classList.remove('screen');
    col.root.node.setAttribute('data-key', 'settings-column');
    col.lang = currentLang();
    return col.root.node;
  },
  actions: {},
};

export { renderAbout, versionOf };

// ---- The protection screen ----

// The rule for a new PIN: 10 to 12 digits without a usable key chip.
export const protectRule = (info) => (info && info.chip === false ? /^\d{10,12}$/ : /^\d{6,12}$/);

export async function showProtect(ui) {
  const [infoR, prefs] = await Promise.all([ui.desk('desk.info', {}).catch(() => null), ui.rpc.call('prefs', {}).catch(() => null)]);
  if (!ui.alive()) return;
  const info = infoR && typeof infoR === 'object' ? infoR : {};
  const setBefore = Boolean(prefs && prefs.Lock && prefs.Lock.PIN);
  const noChip = info.chip === false;
  const hint = t(noChip ? 'ui.pinNewLong' : 'ui.pinNew');
  let busy = false;
  const field = el('input', {
    type: 'password', class: 'field', inputmode: 'numeric', autocomplete: 'one-time-code', placeholder: hint, 'aria-label': hint,
    'data-key': 'protect-pin',
  });
  const hello = info.hello === true ? check(t('ui.deskHello'), false, () => {}, 'protect-hello') : null;
  const done = () => {
    protectPin = '';
    field.value = '';
    ui.go('home');
  };
  async function choose() {
    if (busy) return;
    const pin = field.value;
    if (!protectRule(info).test(pin)) {
      ui.toast(t(noChip ? 'ui.pinFormLong' : 'ui.pinForm'));
      return;
    }
    busy = true;
    // A new PIN takes the program a moment: the button shows it is at work.
    button.disabled = true;
    try {
      if (!setBefore && !protectPin) {
        await ui.rpc.call('setPIN', { old: '', pin });
        protectPin = pin;
      } else if (protectPin && protectPin !== pin) {
        await ui.rpc.call('setPIN', { old: protectPin, pin });
        protectPin = pin;
      }
      const bio = hello ? hello.querySelector('input').checked : false;
      await ui.rpc.call('setLock', { pin, on: true, after: 0, bio });
      try {
        ui.setPrefs(await ui.rpc.call('prefs', {}));
      } catch {
        // the lock is saved
      }
      done();
    } catch (e) {
      ui.toast(errText(e));
    } finally {
      busy = false;
      button.disabled = false;
    }
  }
  async function skip() {
    if (busy || !(await askYesNo(ui, t('ui.deskNoPinAsk'), 'ui.deskNoPin'))) return;
    try {
      await ui.rpc.call('protectSkip', {});
    } catch (e) {
      ui.toast(errText(e));
      return;
    }
    done();
  }
  const button = enterPresses(el('button', { type: 'button', class: 'primary', 'data-act': 'setPin', onclick: choose }, t('ui.pinSet')), field);
  const node = el(
    'div',
    { class: 'screen center', 'data-key': 'screen-protect' },
    el(
      'div',
      { class: 'card stack' },
      el('h1', { class: 'big' }, t('ui.deskProtect')),
      el('p', { class: 'muted' }, t('ui.deskProtectNote')),
      chipWarning(info),
      field,
      hello,
      button,
      noChip ? null : el('button', { type: 'button', 'data-act': 'noPin', onclick: skip }, t('ui.deskNoPin')),
    ),
  );
  if (ui.mount(node) !== false) field.focus();
}
