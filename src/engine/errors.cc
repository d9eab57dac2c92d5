/*
 * Turns fixed string keys into the error values, names and tabs that callers of the engine share.
 * Most errors pass from a key through Make into a function-local static, while the invite and
 * store errors are forwarded from core and the link-key error wraps a core error around a key.
 * SavedName and BuiltInTabs word their labels through i18n::Render on first use and keep the
 * result, and TabName searches those stored tabs. The restore texts and the backup cost are built
 * anew on each call, and the kind tests are plain string comparisons with no state.
 */
#include "engine/errors.h"

#include <algorithm>

#include "core/errors.h"
#include "i18n/err.h"
#include "i18n/render.h"

namespace zelvo::engine {
namespace {

// One value per key: the function-local statics below each call this once.
Error Make(const char* key) { return i18n::E(key); }

}  // namespace

// Expands to a whole accessor definition, so its uses take no semicolon. C++ runs the initializer
// of a function-local static once even when threads race on the first call, and the returned
// reference stays valid until static destruction at program exit.
#define ZELVO_ENGINE_ERROR(fn, key)     \
  const Error& fn() {                   \
    static const Error err = Make(key); \
    return err;                         \
  }

// A new error needs a line here and a declaration in the header. Keys must stay distinct because
// Error::Is matches by key: two accessors sharing one could not be told apart. A mistyped key
// still compiles.
ZELVO_ENGINE_ERROR(ErrRestoreBusy, "err.restore.busy")
ZELVO_ENGINE_ERROR(ErrChatPinLimit, "err.chat.pinLimit")
ZELVO_ENGINE_ERROR(ErrChatHidden, "err.chat.hidden")
ZELVO_ENGINE_ERROR(ErrChatBadMute, "err.chat.badMute")
ZELVO_ENGINE_ERROR(ErrChatBadLook, "err.chat.badLook")
ZELVO_ENGINE_ERROR(ErrChatBadSound, "err.chat.badSound")
ZELVO_ENGINE_ERROR(ErrDevPhoneNotTold, "err.dev.phoneNotTold")
ZELVO_ENGINE_ERROR(ErrEditNotMine, "err.edit.notMine")
ZELVO_ENGINE_ERROR(ErrEditEmoji, "err.edit.emoji")
ZELVO_ENGINE_ERROR(ErrEditText, "err.edit.text")
ZELVO_ENGINE_ERROR(ErrEditCaption, "err.edit.caption")
ZELVO_ENGINE_ERROR(ErrEditDelMax, "err.edit.delMax")
ZELVO_ENGINE_ERROR(ErrPhotoNoExport, "err.photo.noExport")
ZELVO_ENGINE_ERROR(ErrPhotoNone, "err.photo.none")
ZELVO_ENGINE_ERROR(ErrFanoutPhoneOnly, "err.fanout.phoneOnly")
ZELVO_ENGINE_ERROR(ErrFolderLimit, "err.folder.limit")
ZELVO_ENGINE_ERROR(ErrFolderName, "err.folder.name")
ZELVO_ENGINE_ERROR(ErrFolderNone, "err.folder.none")
ZELVO_ENGINE_ERROR(ErrFwdNone, "err.fwd.none")
ZELVO_ENGINE_ERROR(ErrFwdTo, "err.fwd.to")
ZELVO_ENGINE_ERROR(ErrFwdHidden, "err.fwd.hidden")
ZELVO_ENGINE_ERROR(ErrFwdNoPhoto, "err.fwd.noPhoto")
ZELVO_ENGINE_ERROR(ErrFwdNoMedia, "err.fwd.noMedia")
ZELVO_ENGINE_ERROR(ErrGcallInCall, "err.gcall.inCall")
ZELVO_ENGINE_ERROR(ErrGcallEnded, "err.gcall.ended")
ZELVO_ENGINE_ERROR(ErrGroupNone, "err.group.none")
ZELVO_ENGINE_ERROR(ErrGroupLeft, "err.group.left")
ZELVO_ENGINE_ERROR(ErrGroupPhone, "err.group.phone")
ZELVO_ENGINE_ERROR(ErrGroupCallPhone, "err.group.callPhone")
ZELVO_ENGINE_ERROR(ErrGroupNoMember, "err.group.noMember")
ZELVO_ENGINE_ERROR(ErrGroupNotLinked, "err.group.notLinked")
ZELVO_ENGINE_ERROR(ErrGroupGroupOnly, "err.group.groupOnly")
ZELVO_ENGINE_ERROR(ErrContactNone, "err.contact.none")
ZELVO_ENGINE_ERROR(ErrContactDeleteOnPhone, "err.contact.deleteOnPhone")
ZELVO_ENGINE_ERROR(ErrLinkBusy, "err.link.busy")
ZELVO_ENGINE_ERROR(ErrLinkRefused, "err.link.refused")
ZELVO_ENGINE_ERROR(ErrLinkPc, "err.link.pc")
ZELVO_ENGINE_ERROR(ErrLinkHost, "err.link.host")
ZELVO_ENGINE_ERROR(ErrLinkGone, "err.link.gone")
ZELVO_ENGINE_ERROR(ErrLinkBoxGone, "err.link.boxGone")
ZELVO_ENGINE_ERROR(ErrLinkDisk, "err.link.disk")
ZELVO_ENGINE_ERROR(ErrLinkTooBig, "err.link.tooBig")
ZELVO_ENGINE_ERROR(ErrLinkPack, "err.link.pack")
ZELVO_ENGINE_ERROR(ErrLinkKind, "err.link.kind")
ZELVO_ENGINE_ERROR(ErrLockPinForm, "err.lock.pinForm")
ZELVO_ENGINE_ERROR(ErrLockPin, "err.lock.pin")
ZELVO_ENGINE_ERROR(ErrLockWait, "err.lock.wait")
ZELVO_ENGINE_ERROR(ErrLockNoPin, "err.lock.noPin")
ZELVO_ENGINE_ERROR(ErrLockAfter, "err.lock.after")
ZELVO_ENGINE_ERROR(ErrLockHiddenLeft, "err.lock.hiddenLeft")
ZELVO_ENGINE_ERROR(ErrLockPinOther, "err.lock.pinOther")
ZELVO_ENGINE_ERROR(ErrChatNone, "err.chat.none")
ZELVO_ENGINE_ERROR(ErrPhotoPrep, "err.photo.prep")
ZELVO_ENGINE_ERROR(ErrPlanTime, "err.plan.time")
ZELVO_ENGINE_ERROR(ErrPlanNone, "err.plan.none")
ZELVO_ENGINE_ERROR(ErrPollGroup, "err.poll.group")
ZELVO_ENGINE_ERROR(ErrPollForm, "err.poll.form")
ZELVO_ENGINE_ERROR(ErrPollVote, "err.poll.vote")
ZELVO_ENGINE_ERROR(ErrPollClosed, "err.poll.closed")
ZELVO_ENGINE_ERROR(ErrPollNotAuthor, "err.poll.notAuthor")
ZELVO_ENGINE_ERROR(ErrPrefsBadEnter, "err.prefs.badEnter")
ZELVO_ENGINE_ERROR(ErrChipWait, "err.chip.wait")
ZELVO_ENGINE_ERROR(ErrChipDown, "err.chip.down")
ZELVO_ENGINE_ERROR(ErrSendAfterSeal, "err.send.afterSeal")
ZELVO_ENGINE_ERROR(ErrMsgNone, "err.msg.none")
ZELVO_ENGINE_ERROR(ErrXferNoLan, "err.xfer.noLan")
ZELVO_ENGINE_ERROR(ErrXferNoReach, "err.xfer.noReach")
ZELVO_ENGINE_ERROR(ErrXferNoDone, "err.xfer.noDone")
ZELVO_ENGINE_ERROR(ErrXferNoBye, "err.xfer.noBye")
ZELVO_ENGINE_ERROR(ErrXferNotConfirmed, "err.xfer.notConfirmed")
ZELVO_ENGINE_ERROR(ErrMediaPrep, "err.media.prep")
ZELVO_ENGINE_ERROR(ErrMediaTooBig, "err.media.tooBig")
ZELVO_ENGINE_ERROR(ErrTimerBad, "err.timer.bad")

#undef ZELVO_ENGINE_ERROR

const Error& ErrInviteGone() { return core::ErrInviteGone(); }
// Forwards to core instead of going through Make, as the invite accessor above does, so no engine
// key competes with core's own value.
const Error& ErrStoreFrozen() { return core::ErrStoreFrozen(); }

const Error& ErrLinkKey() {
  // Argument order matters: core's link error is the outer one and err.link.key its cause. The
  // macro cannot express this, since it builds from a single key.
  static const Error err = i18n::WithCause(core::ErrLink(), i18n::E("err.link.key"));
  return err;
}

// 65,536 KiB / 1,024 gives the 64 MiB named in the header. Designated initializers must follow the
// field order of BackupCost.
store::BackupCost DefaultBackupCost() { return store::BackupCost{.T = 3, .M = 65'536, .P = 4}; }

// Returns the keyed text unrendered, so the language is still open, unlike in SavedName.
i18n::Text RestoreUnlinkedText() { return i18n::T("sys.restore.unlinked"); }
i18n::Text RestoreDoneText() { return i18n::T("sys.restore.done"); }

const std::string& SavedName() {
  // The language is fixed to "ru" here, so the name does not follow a reader's language.
  static const std::string name = i18n::Render("ru", i18n::T("lbl.home.saved"));
  return name;
}

// Matching is exact and case-sensitive: "hello" passes, while "Hello", an empty string or an
// unlisted kind gives false.
bool RatchetKind(std::string_view kind) {
  return kind == "hello" || kind == "reset" || kind == "sigkey" || kind == "pqinit";
}

// Shares no kind with RatchetKind, so a caller that means both sets must test both. "gleave" gives
// false here, although GroupDesk::receiveLink handles it beside "creq" and "gintro".
bool IntroKind(std::string_view kind) { return kind == "gintro" || kind == "creq" || kind == "cacc"; }

const std::array<FolderTab, 4>& BuiltInTabs() {
  // The lambda runs at once, so the names can be filled in a mutable array before it becomes the
  // const static.
  static const std::array<FolderTab, 4> tabs = [] {
    // The initializers follow the field order Key, Name, K. Name starts empty until the loop
    // below, and Unread keeps its default 0; as the array is shared and const, real counts belong
    // in a caller's copy.
    std::array<FolderTab, 4> t{{{"all", "", "lbl.folder.all"},
                                {"unread", "", "lbl.folder.unread"},
                                {"personal", "", "lbl.folder.personal"},
                                {"groups", "", "lbl.folder.groups"}}};
    // Iterates by reference so that the stored tabs change, not copies. For the second tab, K
    // "lbl.folder.unread" is rendered into Name, and K itself stays for wording in other
    // languages.
    for (FolderTab& tab : t) tab.Name = i18n::Render("ru", i18n::T(tab.K));
    return t;
  }();
  return tabs;
}

bool TabName(std::string_view name) {
  const auto& tabs = BuiltInTabs();
  // Compares with the rendered Name, not with Key or K, and stops at the first match. The
  // comparison is exact, so a name differing only in case or surrounding spaces does not count as
  // built-in.
  return std::any_of(tabs.begin(), tabs.end(), [&](const FolderTab& t) { return t.Name == name; });
}

}  // namespace zelvo::engine
