// The chats: texts, call signals and notes to self (lines.cc, self.cc),
// the sweep of expired lines (timers.cc), contact views and clean-ups
// (views.cc), invites (invites.cc), chat settings and folders
// (chat_settings.cc, folders.cc), previews (search.cc), drafts (drafts.cc),
// edits, polls and scheduled messages (edits.cc, polls.cc, planned.cc), and
// the home list's rows (home.cc). The desk keeps what the sweep knows of each chat, the
// unread counts the home list kept and the invite-box closing.
//
// Every call expects the engine lock held unless its comment says
// otherwise (see life/context.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/error.h"
#include "core/account/account.h"
#include "core/account/body.h"
#include "core/account/invite.h"
#include "core/groups/callrec.h"
#include "core/groups/chat.h"
#include "core/groups/group.h"
#include "engine/chats/home.h"
#include "engine/chats/search.h"
#include "engine/chats/self_info.h"
#include "engine/life/host_types.h"
#include "engine/life/prefs.h"
#include "i18n/text.h"

namespace zelvo::engine {

struct Context;

class ChatDesk {
 public:
  explicit ChatDesk(Context& e) : e_(e) {}
  ChatDesk(const ChatDesk&) = delete;
  ChatDesk& operator=(const ChatDesk&) = delete;

  // Texts, timers and notes (lines.cc, timers.cc, self.cc); the caller
  // holds mu_ unless said otherwise.
  // Calls OnChange(key) on the calling task; never with mu_ held.
  void changed(const std::string& key);
  // Starts changed(key) on a task of the engine's own.
  void changedLater(const std::string& key);
  Status sendTextLocked(const std::string& chat, std::string_view text, std::string_view re, bool quiet, bool fwd);
  // The call-signal body.
  core::Body callBody(const core::CallSig& sig) const;
  // Stamps a note line: own, sent, now, with the notes timer.
  void selfMsg(core::Msg& m) const;
  Status sendSelfText(std::string_view text, std::string_view re, bool quiet, bool fwd);
  Status queueSelfPhoto(ByteView jpeg, int64_t w, int64_t h, std::string_view re, bool quiet, bool fwd);
  Status setSelfTimer(int64_t seconds);
  // Adds a line to a chat and writes the chat; when the write fails the
  // line is taken out again and the error returned.
  Status addAndSave(const std::string& chat, core::Msg m);
  // The ticker's sweep of expired lines (timers.cc); takes mu_ itself.
  void sweep();

  // Sends the due planned messages, oldest first (ties by ID); gives the
  // chat key of each one sent or failed.
  std::vector<std::string> sendPlanned();

  // Contact views and clean-ups (views.cc); the caller holds mu_.
  engine::Contact snap(const core::Contact& c) const;
  // Forgets everything this device keeps for one chat.
  void dropLocal(const std::string& chat);
  // Moves the lines, media and hidden mark of chat `from` into chat `to`;
  // the preferences write error.
  Status moveChat(const std::string& to, const std::string& from);
  // Checks and stores the account's or a contact's name.
  Status nameChecked(std::string_view name) const;
  // Unix ms of the chat's newest line that is not scheduled; 0 for none.
  int64_t lastAt(const std::string& chat) const;

  // Invites (invites.cc).
  Result<engine::Contact> acceptShort(std::string_view text, bool scanned);
  // Takes mu_ itself.
  Result<engine::Contact> acceptInvite(bool scanned, const core::Invite& invite);
  // Called by the sweep with mu_ held: closes the mailboxes of used or
  // expired invites on a task of its own, at most one task a minute.
  void closeInviteBoxes();

  // Chat settings (chat_settings.cc); the caller holds mu_.
  // "self", "group", "contact", or "" for a key that names no chat.
  std::string_view chatKind(std::string_view chat) const;
  bool muted(const std::string& chat) const;
  // The pinned, visible chats: their number and the highest stamp.
  std::pair<int64_t, int64_t> pins() const;
  // The common edit of one chat's settings; takes mu_ itself. `edit` runs
  // on a copy under the lock (its error is returned); `on` refuses a
  // hidden chat; with `sync` a changed pin or archive mark goes to the own
  // devices. listOp is the edit with neither; it too takes mu_ itself.
  Status listOpSync(std::string_view chat, bool on, bool sync, const std::function<Status(ChatPrefs&)>& edit);
  Status listOp(std::string_view chat, const std::function<Status(ChatPrefs&)>& edit);

  // Folders (folders.cc); the caller holds mu_.
  bool folderNameOK(std::string_view name, int64_t index) const;
  Result<std::vector<std::string>> folderChats(const std::vector<std::string>& chats) const;
  // After the user left a group: clears its pin, mute and sound and takes
  // it out of every folder.
  void leftPrefs(const std::string& chat);
  void changedList();


  // Previews (search.cc); the caller holds mu_.
  std::optional<Preview> preview(const std::string& chat, int64_t now_ms) const;
  std::string authorName(std::string_view group, std::string_view contact) const;

  // Edits, polls and scheduled messages (edits.cc, polls.cc, planned.cc);
  // the caller holds mu_. Where a chat's body goes: nowhere but the own
  // devices for the notes ("self"), a group, or a contact.
  struct Target {
    const core::GroupState* g = nullptr;
    std::shared_ptr<core::Contact> c;
  };
  Result<Target> target(const std::string& chat, std::string_view kind);
  // Sends the body to the target and its copy to the own devices.
  Status deliver(const Target& t, core::Body b);
  // The stamp of an own change after one stamped `prev`: the later of now
  // and prev + 1.
  int64_t after(int64_t prev) const;
  // The same after the user's own stamp (key "") of a per-person map:
  // reactions, votes.
  int64_t after(const std::map<std::string, int64_t>& stamps) const;
  // An open poll of a group chat, for a body of `kind`.
  Result<std::pair<Target, core::Msg*>> pollMsg(const std::string& chat, std::string_view msg, std::string_view kind);
  Status planTime(int64_t at) const;
  Status planOK(const std::string& chat);
  // The planned line `msg` of the chat, else err.plan.none.
  Result<core::Msg*> planned(const std::string& chat, std::string_view msg);
  Status sendOnePlanned(const std::string& chat, const core::Msg& m);
  int64_t nextPlanned() const;
  // Queues the next planned time for OnPlanChanged; nothing when unset.
  void planChanged();

  // The bodies of Contacts and Self, for callers that hold the lock
  // (HomeRead reads them with the groups' under one hold).
  std::vector<engine::Contact> contactsHeld();
  SelfInfo selfHeld();
  // Drafts and reply targets (drafts.cc). draftable: err.chat.none for a
  // key that names no chat a draft may be kept for.
  Status draftable(const std::string& chat) const;
  // The message `id` of the chat can be answered (an empty ID always).
  bool replyOK(const std::string& chat, std::string_view id) const;
  void clearDraft(const std::string& chat);

  // The home list (home.cc): its rows.
  std::vector<HomeItem> homeRows();
  // The chat's unread lines (core::Chat::Unread), counted once and kept
  // until the chat changes; 0 for a chat with no history.
  int64_t unreadOf(const std::string& key);

  // Chat key → its count of unread lines, for the chats counted since
  // their last change (see Records::chat): the home list would otherwise
  // read every line of every chat on each call.
  std::map<std::string, int64_t, std::less<>> unread_;
  // Chat key → the earliest moment a line of it expires, for the chats the
  // sweep has looked at and nothing has changed since (see chat()).
  std::map<std::string, UnixMillis, std::less<>> sweepAt_;
  int64_t invCloseAt_ = 0;  // local clock, ms: the last invite-box closing started
  bool invClosing_ = false;

 private:
  Context& e_;
};

}  // namespace zelvo::engine
