// The "group" screen: the group's conversation (sub "" or "j:" and a
// message to jump to) is the chat screen over the group's chat key; "info"
// lists the members, "add" adds contacts, "m:" and a member key shows one
// member. Every failure is a toast and leaves the page as it was. Hiding a
// chat and asking a group-only member to become a contact belong to the
// account's main device: a linked one, such as this computer, offers neither.
import { el } from '../dom.js';
import { enterPresses } from '../enterkey.js';
import { backBtn, iconBtn } from '../icons.js';
import { errText, t } from '../i18n.js';
import { dotted, sentence } from '../isolate.js';
import { tp } from '../tx.js';
import { show as showChat } from './chat.js';
import { ask, avatar, fail } from './chatkit.js';
import { settingsCard } from './chatset.js';
import { safetyCard } from './contact.js';

export const GROUP_MAX = 50;

// The marks of a member row, in order: name, admin, then the first of
// linking / key changed / group-only, then in a browser and unreachable.
export function memberMarks(mb) {
  const marks = [mb.Me ? t('ui.you') : mb.Name];
  if (mb.Admin) marks.push(t('ui.markAdmin'));
  if (!mb.Me) {
    if (!mb.Contact) marks.push(t('ui.markLinking'));
    else if (mb.Trust === 2) marks.push(t('ui.markKeyChanged'));
    else if (mb.GroupOnly) marks.push(t('ui.markGroupOnly'));
  }
  if (mb.Web) marks.push(t('ui.markInBrowser'));
  if (mb.Unreach > 0) marks.push(t('ui.markUnreach'));
  return marks;
}

// What the member page offers about the member, the first case that holds.
// A linked device cannot ask a member to become a contact.
export function relation(mb, linked) {
  if (linked && mb.GroupOnly && !mb.Asked) return 'askPhoneOnly';
  if (!mb.Contact) return 'linking';
  if (!mb.GroupOnly) return 'write';
  if (mb.Asked) return 'asked';
  return 'request';
}

const linkedDevice = (ui) => Boolean(ui.me && ui.me.linked);

const screen = (...children) => el('div', { class: 'screen stack', 'data-key': 'screen-group' }, ...children);

async function load(ui, calls) {
  try {
    return await Promise.all(calls.map(([m, a]) => ui.rpc.call(m, a)));
  } catch (e) {
    if (ui.alive()) ui.toast(errText(e));
    return null;
  }
}

// Admin controls are refused while members run versions that are too old.
const editable = (g) => g.Admin && !g.Left && !(g.OldPeers > 0);

// Hiding needs a PIN to hide behind, and only the main device hides.
async function canHide(ui, g) {
  if (g.Hidden || linkedDevice(ui)) return false;
  const prefs = await ui.rpc.call('prefs', {}).catch(() => null);
  return Boolean(prefs && prefs.Lock && prefs.Lock.PIN);
}

async function info(ui, id) {
  const got = await load(ui, [['group', { g: id }], ['chatSet', { chat: `g${id}` }]]);
  if (!got || !ui.alive()) return;
  const [g, set] = got;
  const hide = await canHide(ui, g);
  if (!ui.alive()) return;
  ui.sensitive(Boolean(g.Hidden));
  const call = (m, a, then) => ui.rpc.call(m, a).then(then || (() => ui.refresh()), fail(ui));
  const rows = (g.Members || []).map((mb) => {
    const opens = !mb.Me && !g.Left;
    const cls = mb.Trust === 2 && !mb.Me ? 'row it warn' : 'row it';
    const inner = [avatar(mb.Name, 'contact'), el('span', { class: 'r-main' }, el('span', { class: 'r-line' }, dotted(memberMarks(mb))))];
    return opens
      ? el('button', { type: 'button', class: cls, 'data-key': `member-${mb.Key}`, onclick: () => ui.go('group', id, `m:${mb.Key}`) }, inner)
      : el('div', { class: cls, 'data-key': `member-${mb.Key}` }, inner);
  });
  const admin = [];
  if (g.Admin && !g.Left) {
    const can = editable(g);
    const name = el('input', { type: 'text', class: 'field', value: g.Name, 'aria-label': t('ui.groupName'), 'data-key': 'group-name', disabled: !can });
    admin.push(
      el(
        'div',
        { class: 'card stack' },
        el('button', { type: 'button', 'data-act': 'add', disabled: !can, onclick: () => ui.go('group', id, 'add') }, t('ui.addFromContacts')),
        name,
        enterPresses(
          el(
            'button',
            {
              type: 'button',
              'data-act': 'rename',
              disabled: !can,
              onclick: () => {
                const v = name.value.trim();
                if (v) call('renameGroup', { g: id, name: v });
              },
            },
            t('ui.rename'),
          ),
          name,
        ),
      ),
    );
  }
  const hideBtn = hide
    ? el('button', { type: 'button', 'data-act': 'hideChat', onclick: () => call('setHidden', { chat: `g${id}`, on: true }) }, t('ui.hideChat'))
    : null;
  const leave = g.Left
    ? null
    : el(
      'button',
      {
        type: 'button',
        class: 'danger',
        'data-act': 'leave',
        onclick: async () => {
          if (!(await ask(ui, t('ui.leaveAsk'), 'ui.leave', true))) return;
          call('leaveGroup', { g: id }, () => ui.go('group', id));
        },
      },
      t('ui.leave'),
    );
  const callBtns = g.Left
    ? []
    : [
      iconBtn('phone', t('ui.callAudio'), () => ui.call('gcall', { g: id, kind: 'audio' })),
      iconBtn('video', t('ui.callVideo'), () => ui.call('gcall', { g: id, kind: 'video' })),
    ];
  ui.mount(
    screen(
      el('div', { class: 'bar' }, backBtn(() => ui.go('group', id)), el('h1', null, g.Name), callBtns),
      g.OldPeers > 0 ? el('div', { class: 'strip alarm', 'data-key': 'old-peers' }, t('err.group.phone')) : null,
      el('div', { class: 'card stack' }, el('h2', null, tp('membersCount', { n: (g.Members || []).length, max: GROUP_MAX })), el('div', { class: 'list' }, rows)),
      admin,
      settingsCard(ui, `g${id}`, set || {}, g.Timer, false),
      hideBtn,
      leave,
    ),
  );
}

async function addPage(ui, id) {
  const got = await load(ui, [['group', { g: id }], ['home', {}]]);
  if (!got || !ui.alive()) return;
  const [g, home] = got;
  const members = new Set((g.Members || []).map((mb) => mb.Contact).filter(Boolean));
  const candidates = ((home && home.items) || []).filter((it) => it.kind === 'contact' && !members.has(it.id));
  const ticked = new Set();
  let busy = false;
  const rows = candidates.map((it) =>
    el(
      'label',
      { class: 'pick row' },
      el('input', { type: 'checkbox', 'data-key': `pick-${it.id}`, onchange: (e) => (e.currentTarget.checked ? ticked.add(it.id) : ticked.delete(it.id)) }),
      avatar(it.name, 'contact'),
      el('span', { class: 'r-main' }, it.name),
    ),
  );
  const add = async () => {
    if (ticked.size === 0 || busy) return;
    busy = true;
    try {
      await ui.rpc.call('addMembers', { g: id, cids: [...ticked] });
      ui.go('group', id, 'info');
    } catch (e) {
      ui.toast(errText(e));
    } finally {
      busy = false;
    }
  };
  ui.mount(
    screen(
      el('div', { class: 'bar' }, backBtn(() => ui.go('group', id, 'info')), el('h1', null, g.Name)),
      el('h2', null, t(candidates.length ? 'ui.pickMembers' : 'ui.nobodyToAdd')),
      el('div', { class: 'list' }, rows),
      candidates.length ? el('button', { type: 'button', class: 'primary', 'data-act': 'addToGroup', onclick: add }, t('ui.addToGroup')) : null,
    ),
  );
}

async function memberPage(ui, id, key) {
  const got = await load(ui, [['group', { g: id }]]);
  if (!got || !ui.alive()) return;
  const [g] = got;
  const mb = (g.Members || []).find((x) => x.Key === key);
  if (!mb) {
    ui.go('group', id, 'info');
    return;
  }
  let contact = null;
  if (mb.Contact) {
    const c = await load(ui, [['contact', { cid: mb.Contact }]]);
    if (!ui.alive()) return;
    contact = c ? c[0] : null;
  }
  const call = (m, a, then) => ui.rpc.call(m, a).then(then || (() => ui.refresh()), fail(ui));
  const rel = relation(mb, linkedDevice(ui));
  const relNode = {
    askPhoneOnly: () => el('p', { class: 'muted', 'data-key': 'relation' }, t('ui.askPhoneOnly')),
    linking: () => el('p', { class: 'muted', 'data-key': 'relation' }, t('ui.linkingNote')),
    write: () =>
      contact && contact.Hidden
        ? null
        : el('button', { type: 'button', class: 'primary', 'data-act': 'write', 'data-key': 'relation', onclick: () => ui.go('chat', mb.Contact) }, t('ui.writeDirect')),
    asked: () => el('p', { class: 'muted', 'data-key': 'relation' }, t('ui.asked')),
    request: () => {
      const note = el('textarea', { class: 'field', 'data-key': 'req-text', placeholder: t('ui.reqTextHint'), 'aria-label': t('ui.reqTextHint') });
      return el(
        'div',
        { class: 'stack', 'data-key': 'relation' },
        el('p', { class: 'muted' }, t('ui.groupOnlyNote')),
        note,
        el('button', { type: 'button', class: 'primary', 'data-act': 'ask', onclick: () => call('askContact', { g: id, key, text: note.value }) }, t('ui.writeDirect')),
      );
    },
  }[rel]();
  const admin = [];
  if (g.Admin && !g.Left) {
    const can = editable(g);
    admin.push(
      el(
        'div',
        { class: 'card stack' },
        el('button', { type: 'button', 'data-act': 'admin', disabled: !can, onclick: () => call('setAdmin', { g: id, key, on: !mb.Admin }) }, t(mb.Admin ? 'ui.unAdmin' : 'ui.makeAdmin')),
        el(
          'button',
          {
            type: 'button',
            class: 'danger',
            'data-act': 'remove',
            disabled: !can,
            onclick: async () => {
              if (!(await ask(ui, sentence('ui.removeAskN', { name: mb.Name }), 'ui.remove', true))) return;
              call('removeMember', { g: id, key }, () => ui.go('group', id, 'info'));
            },
          },
          t('ui.remove'),
        ),
      ),
    );
  }
  ui.mount(
    screen(
      el('div', { class: 'bar' }, backBtn(() => ui.go('group', id, 'info')), el('h1', null, mb.Name)),
      el(
        'div',
        { class: 'card stack center' },
        avatar(mb.Name, 'contact'),
        el('p', { 'data-key': 'member-marks' }, dotted(memberMarks(mb))),
        mb.Unreach > 0 ? el('p', { class: 'muted small' }, t('ui.unreachNote')) : null,
        relNode,
      ),
      contact ? safetyCard(contact, () => call('verify', { cid: mb.Contact })) : null,
      admin,
    ),
  );
}

export function show(ui, arg, sub) {
  const s = String(sub || '');
  if (s === '' || s.startsWith('j:')) return showChat(ui, `g${arg}`, s.slice(2) || undefined);
  if (s === 'info') return info(ui, arg);
  if (s === 'add') return addPage(ui, arg);
  if (s.startsWith('m:')) return memberPage(ui, arg, s.slice(2));
  return info(ui, arg);
}
