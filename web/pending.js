// The shell's work that waits for a named, unlocked account: an invite (from
// the page's address, the phone host or another tab), a computer's linking
// code from the phone host, and an item shared from another application on
// the phone. A linked device (this computer) refuses every invite with a
// notice: only the primary phone and the browser build add people.
//
// makePending(shell) where shell gives: me(), locked(), dead(), fresh(),
// rpc, toast, overlay, go, store() (the per-tab store or null), share(item)
// (the chat picker for a shared item).
import { errText, t } from './i18n.js';
import { clearInvite, hostLinkKind, renderAsk, takeInvite, validInvite } from './invite.js';

export function makePending(shell) {
  let invite = '';
  let badLink = false;
  let phoneLink = null;
  let shareItem = null;
  let asking = false;

  const named = () => {
    const me = shell.me();
    return Boolean(me && me.name) && !shell.locked() && !shell.dead();
  };

  // The invite question; 'add', 'cancel', or 'lock' when the lock closed it.
  function ask() {
    return new Promise((resolve) => {
      let answer = null;
      let close = null;
      const done = (a) => {
        answer = a;
        close();
      };
      close = shell.overlay(renderAsk(null, { add: () => done('add'), cancel: () => done('cancel') }), () => {
        resolve(answer ?? (shell.locked() ? 'lock' : 'cancel'));
      }, 'invite-ask');
    });
  }

  // An invite in the address (or one handed over like it).
  function fromHash(hash) {
    const r = takeInvite(hash, shell.store());
    if (r.bad) {
      invite = '';
      badLink = true;
      shell.toast(t('ui.badLink'));
    } else if (r.link) {
      invite = r.link;
    }
    return r;
  }

  // True when the pending invite was accepted.
  async function acceptPending(asked = true) {
    if (!invite || asking) return false;
    const me = shell.me() || {};
    if (me.linked) {
      invite = '';
      clearInvite(shell.store());
      shell.toast(t('ui.invitePhoneOnly'));
      return false;
    }
    const link = invite;
    invite = '';
    if (asked) {
      asking = true;
      const a = await ask().finally(() => (asking = false));
      if (a === 'lock') {
        invite = link;
        return false;
      }
      if (a !== 'add') {
        clearInvite(shell.store());
        return false;
      }
    }
    try {
      await shell.rpc.call('acceptInvite', { link });
      return true;
    } catch (e) {
      shell.toast(errText(e) || t('ui.badLink'));
      return false;
    } finally {
      clearInvite(shell.store());
    }
  }

  // A new invite in an open page: acted on once a name exists and the page is unlocked.
  async function newInvite() {
    if (!named()) return;
    if (await acceptPending()) shell.go('home');
  }

  function runPhoneLink() {
    if (phoneLink && named()) shell.go('settings', 'devices');
  }

  async function runShare() {
    if (!shareItem || !named() || shell.fresh()) return;
    const item = shareItem;
    shareItem = null;
    await shell.share(item);
  }

  // What waited behind the lock or the boot, in order.
  async function runAll() {
    if (named() && (await acceptPending())) shell.go('home');
    runPhoneLink();
    await runShare();
  }

  return {
    fromHash,
    acceptPending,
    newInvite,
    runAll,
    runShare,
    badLink: () => badLink,
    // Right after the user named the account: the invite without asking.
    async afterName() {
      await acceptPending(false);
      shell.go('home');
      await runShare();
    },
    // A link from the phone host: an invite, or a computer's linking code.
    hostLink(link) {
      const kind = hostLinkKind(link);
      if (kind === 'phone') {
        phoneLink = String(link);
        runPhoneLink();
      } else if (kind === 'invite') {
        fromHash(String(link));
        newInvite();
      }
    },
    // An invite link the user typed or pasted (the whole address, or the
    // invite alone): asked about like any other.
    offer(text) {
      const s = String(text ?? '').trim();
      const link = s.includes('#') ? s.slice(s.indexOf('#') + 1) : s;
      if (!validInvite(link)) {
        shell.toast(t('ui.badLink'));
        return;
      }
      fromHash(link);
      newInvite();
    },
    hostShare(item) {
      if (!item || typeof item !== 'object') return;
      shareItem = item;
      runShare();
    },
    // The page stops for good (unlinked, duress): the invite goes with it.
    drop() {
      invite = '';
      clearInvite(shell.store());
    },
    takePhoneLink() {
      const l = phoneLink;
      phoneLink = null;
      return l;
    },
  };
}
