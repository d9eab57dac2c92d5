// The engine's error values and fixed tables. Each error value is an Err
// (i18n/err.h) with a key and nothing else, made once on first use; every
// call gives back that very value. Callers test errors with Error::Is, which
// also matches an error of the same key made where the failure happens. The
// message of each value is its key worded in Russian (logs); pages word the
// key in the reader's language. Safe to call from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "i18n/text.h"
#include "store/backup.h"

namespace zelvo::engine {

// Made by the engine itself, one per key.
const Error& ErrRestoreBusy();  // err.restore.busy
const Error& ErrChatPinLimit();  // err.chat.pinLimit
const Error& ErrChatHidden();  // err.chat.hidden
const Error& ErrChatBadMute();  // err.chat.badMute
const Error& ErrChatBadLook();  // err.chat.badLook
const Error& ErrChatBadSound();  // err.chat.badSound
const Error& ErrDevPhoneNotTold();  // err.dev.phoneNotTold
const Error& ErrEditNotMine();  // err.edit.notMine
const Error& ErrEditEmoji();  // err.edit.emoji
const Error& ErrEditText();  // err.edit.text
const Error& ErrEditCaption();  // err.edit.caption
const Error& ErrEditDelMax();  // err.edit.delMax
const Error& ErrPhotoNoExport();  // err.photo.noExport
const Error& ErrPhotoNone();  // err.photo.none
const Error& ErrFanoutPhoneOnly();  // err.fanout.phoneOnly
const Error& ErrFolderLimit();  // err.folder.limit
const Error& ErrFolderName();  // err.folder.name
const Error& ErrFolderNone();  // err.folder.none
const Error& ErrFwdNone();  // err.fwd.none
const Error& ErrFwdTo();  // err.fwd.to
const Error& ErrFwdHidden();  // err.fwd.hidden
const Error& ErrFwdNoPhoto();  // err.fwd.noPhoto
const Error& ErrFwdNoMedia();  // err.fwd.noMedia
const Error& ErrGcallInCall();  // err.gcall.inCall
const Error& ErrGcallEnded();  // err.gcall.ended
const Error& ErrGroupNone();  // err.group.none
const Error& ErrGroupLeft();  // err.group.left
const Error& ErrGroupPhone();  // err.group.phone
const Error& ErrGroupCallPhone();  // err.group.callPhone
const Error& ErrGroupNoMember();  // err.group.noMember
const Error& ErrGroupNotLinked();  // err.group.notLinked
const Error& ErrGroupGroupOnly();  // err.group.groupOnly
const Error& ErrContactNone();  // err.contact.none
const Error& ErrContactDeleteOnPhone();  // err.contact.deleteOnPhone
const Error& ErrLinkBusy();  // err.link.busy
const Error& ErrLinkRefused();  // err.link.refused
const Error& ErrLinkPc();  // err.link.pc
const Error& ErrLinkHost();  // err.link.host
const Error& ErrLinkGone();  // err.link.gone
const Error& ErrLinkBoxGone();  // err.link.boxGone
const Error& ErrLinkDisk();  // err.link.disk
const Error& ErrLinkTooBig();  // err.link.tooBig
const Error& ErrLinkPack();  // err.link.pack
const Error& ErrLinkKind();  // err.link.kind
const Error& ErrLockPinForm();  // err.lock.pinForm
const Error& ErrLockPin();  // err.lock.pin
const Error& ErrLockWait();  // err.lock.wait
const Error& ErrLockNoPin();  // err.lock.noPin
const Error& ErrLockAfter();  // err.lock.after
const Error& ErrLockHiddenLeft();  // err.lock.hiddenLeft
const Error& ErrLockPinOther();  // err.lock.pinOther
const Error& ErrChatNone();  // err.chat.none
const Error& ErrPhotoPrep();  // err.photo.prep
const Error& ErrPlanTime();  // err.plan.time
const Error& ErrPlanNone();  // err.plan.none
const Error& ErrPollGroup();  // err.poll.group
const Error& ErrPollForm();  // err.poll.form
const Error& ErrPollVote();  // err.poll.vote
const Error& ErrPollClosed();  // err.poll.closed
const Error& ErrPollNotAuthor();  // err.poll.notAuthor
const Error& ErrPrefsBadEnter();  // err.prefs.badEnter
const Error& ErrChipWait();  // err.chip.wait
const Error& ErrChipDown();  // err.chip.down
const Error& ErrSendAfterSeal();  // err.send.afterSeal
const Error& ErrMsgNone();  // err.msg.none
const Error& ErrXferNoLan();  // err.xfer.noLan
const Error& ErrXferNoReach();  // err.xfer.noReach
const Error& ErrXferNoDone();  // err.xfer.noDone
const Error& ErrXferNoBye();  // err.xfer.noBye
const Error& ErrXferNotConfirmed();  // err.xfer.notConfirmed
const Error& ErrMediaPrep();  // err.media.prep
const Error& ErrMediaTooBig();  // err.media.tooBig
// err.timer.bad: a disappearing timer that is not one of the allowed values.
const Error& ErrTimerBad();

// Values taken from other packages: the used-or-expired invite and the
// frozen store are the protocol's and the store's own values.
const Error& ErrInviteGone();
const Error& ErrStoreFrozen();
// err.core.link with the cause err.link.key: the key found in the link key
// box does not match the link code.
const Error& ErrLinkKey();
// The Argon2id cost of a new backup: 3 passes, 64 MiB, 4 lanes.
store::BackupCost DefaultBackupCost();

// Fixed texts of the restore's system lines.
i18n::Text RestoreUnlinkedText();  // sys.restore.unlinked
i18n::Text RestoreDoneText();      // sys.restore.done
// The notes-to-self chat's name, worded once in Russian.
const std::string& SavedName();

// Body kinds that go only to a contact's main device and only from a main
// device.
bool RatchetKind(std::string_view kind);  // hello, reset, sigkey, pqinit
bool IntroKind(std::string_view kind);    // gintro, creq, cacc

// A tab of the home list. The built-in tabs carry their label key in K and
// its Russian wording in Name.
struct FolderTab {
  std::string Key;
  std::string Name;
  std::string K;
  int64_t Unread = 0;  // chats counted for the tab, not messages
  bool operator==(const FolderTab&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("key", &FolderTab::Key), json::F("name", &FolderTab::Name),
                      json::F("k", &FolderTab::K, json::kOmitEmpty), json::F("unread", &FolderTab::Unread)};
  }
};

// The four built-in tabs in their order: all, unread, personal, groups.
const std::array<FolderTab, 4>& BuiltInTabs();
// True when `name` is the Russian name of a built-in tab.
bool TabName(std::string_view name);

}  // namespace zelvo::engine
