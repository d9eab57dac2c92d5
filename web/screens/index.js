// The screen registry: every route name and the module that draws it, the
// wide layout's section columns, and the few functions of screens that the
// shell calls on its own (chat left, draft flush, search return, lock
// screen, link page, account move).
import * as add from './add.js';
import * as archive from './archive.js';
import * as backup from './backup.js';
import * as calls from './calls.js';
import * as chat from './chat.js';
import * as contact from './contact.js';
import * as contacts from './contacts.js';
import * as folders from './folders.js';
import * as group from './group.js';
import * as hidden from './hidden.js';
import * as home from './home.js';
import * as link from './link.js';
import * as lock from './lock.js';
import * as moved from './moved.js';
import * as newGroup from './newGroup.js';
import * as protect from './protect.js';
import * as restore from './restore.js';
import * as search from './search.js';
import * as settings from './settings.js';
import * as start from './start.js';
import * as transferIn from './transferIn.js';
import * as transfer from './transfer.js';
import * as transferOut from './transferOut.js';
import * as xferHeld from './xferHeld.js';

const modules = {
  start, home, archive, folders, chat, contact, contacts, calls, add, search, group, newGroup, settings, lock,
  hidden, backup, restore, link, protect, transferOut, transferIn, xferHeld, moved,
};

// name → draw(ctx, arg, sub): a screen's `show` when it has pure renderers
// of its own, else its `render`.
export const SCREENS = Object.freeze(
  Object.fromEntries(Object.entries(modules).map(([name, m]) => [name, m.show ?? m.render])),
);

export const COLUMNS = Object.freeze({
  chats: home.column,
  contacts: contacts.section,
  calls: calls.column,
  settings: settings.column,
});

export const hooks = Object.freeze({
  chatLeft: (from, to) => chat.left(from, to),
  flushNow: () => Promise.resolve(chat.flushNow()).catch(() => {}),
  viaArchive: () => home.viaArchive(),
  archNavigated: (from, to, again) => (again ? home.keepArchive(true) : home.archNavigated(from, to)),
  // The search screen decides whether a route is a return to the chat it
  // opened; it keeps the origin and archive flag then.
  navigated: (from, to, state) => search.navigated(from, to, state),
  fromSearch: () => search.viaSearch(),
  left(from, to) {
    contacts.left(from, to);
    settings.left(from, to);
  },
  onQR: (d) => link.onQR(d),
  linkedText: (me) => link.linkedText(me),
  armBio: () => lock.armBio(),
  bioOnReturn: () => lock.bioOnReturn(),
  holdsLock: () => transfer.holdsLock() === true,
  onHidden: () => transfer.onHidden(),
  transferEvent: (ev, d) => transfer.onEvent(ev, d),
  // [screen, argument] when a move claims the start, else null.
  transferBoot: (me, toast) => {
    transfer.lateToast(toast);
    return transfer.boot(me);
  },
  afterUnlock: () => {},
  // The page locks or its link restarts: screens drop what they kept of
  // the session.
  forgetSession: () => home.forgetRows(),
});
