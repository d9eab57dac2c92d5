// Own-device sync: the records this device sends to the account's other
// devices (sync_out.cc), applying the records they send (sync_in.cc) and
// copies of what another own device sent (sync_sent.cc). None calls a host
// callback: the applying side returns them.
//
// Every call expects the engine lock held (see life/context.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "core/account/account.h"
#include "core/account/body.h"
#include "core/account/sync.h"
#include "engine/life/prefs.h"
#include "i18n/text.h"

namespace zelvo::engine {

struct Context;

class OwnSync {
 public:
  explicit OwnSync(Context& e) : e_(e) {}
  OwnSync(const OwnSync&) = delete;
  OwnSync& operator=(const OwnSync&) = delete;

  // A chat as own devices name it: the contact's signing key, or a group
  // ID, or neither for the notes to self.
  struct SyncAddr {
    std::optional<Bytes> peer;
    std::string g;
  };
  // A local chat and, for a one-to-one chat, its contact.
  struct LocalChat {
    std::string chat;
    std::shared_ptr<core::Contact> contact;
  };
  // Sends one record to every other own device, its rows dropped unsent
  // after `until` (Unix ms; 0 never). The sealing or queueing error; none
  // when the account has no other device.
  Status syncOutUntil(int64_t until, core::Sync s);
  Status syncOut(core::Sync s) { return syncOutUntil(0, std::move(s)); }
  // None for an unknown group or contact and for a contact waiting for its
  // key transition.
  std::optional<SyncAddr> addrOf(std::string_view chat) const;
  // None when the account has no such contact or group.
  std::optional<LocalChat> chatOf(const std::optional<Bytes>& peer, std::string_view group) const;
  // The record with the chat's address; nothing sent (and no error) for a
  // hidden chat or one without an address.
  Status syncChatUntil(const std::string& chat, int64_t until, core::Sync s);
  Status syncChat(const std::string& chat, core::Sync s) { return syncChatUntil(chat, 0, std::move(s)); }
  // "p"+hex signing key, "g"+group ID or "self"; none for a hidden chat or
  // one without an address.
  std::optional<std::string> syncKeyOf(const std::string& chat) const;
  // The local chat of a valid sync key; none for an unknown chat and a
  // group-only contact.
  std::optional<std::string> localChat(std::string_view key) const;
  // A received folder list in local terms, without chats unknown or hidden
  // here; every folder stays.
  std::vector<Folder> localFolders(const std::vector<core::SyncFolder>& folders) const;
  // The builders log their own failures; syncHidden and syncGroupState also
  // return them for callers that keep a debt.
  void syncFolders();
  Status syncHidden();
  void syncMe();
  Status syncGroupState(std::string_view group);
  // A hidden contact's member name in the first visible group this account
  // has not left; none without one.
  std::optional<std::string> maskName(const core::Contact& c) const;
  // Main device only: the contact's record, a hidden contact masked as a
  // group-only member (or, sharing no visible group, not sent: a reset then
  // waits in the chat's ResetHid). `since` (Unix ms) when the chat was shown
  // again, 0 otherwise.
  void syncContactOpt(const core::Contact& c, int64_t since, bool reset);
  void syncContact(const core::Contact& c) { syncContactOpt(c, 0, false); }

  // The one door of bodies from the own devices: applies a "sync" record,
  // re-publishes queued group states, notices an unlinking, writes the
  // account; the action to run after the batch.
  std::function<void()> receiveOwn(bool is_new, core::Body& body);
  // Applies one record; the callbacks for after the batch, in order.
  std::vector<std::function<void()>> applySync(const core::Sync& s, bool is_new);
  // The linked device's steps of a "contact" record the protocol layer has
  // already taken.
  void applyContact(const core::Sync& s, bool is_new, std::vector<std::function<void()>>& later);
  // Incoming lines up to and including `ref` become seen now; false (and
  // nothing changed) when the chat has no such line.
  bool markReadUpTo(const std::string& chat, std::string_view ref);
  // Linked device: the main device's hidden list replaces this device's.
  void applyHidden(const std::vector<std::string>& keys);
  // Empties the chat and forgets its media.
  void wipeChat(const std::string& chat);
  // Linked device: bodies of this group are refused.
  bool skipGroup(std::string_view group) const;
  // Forget a contact's outgoing rows.
  void dropOutContact(const std::string& id);
  // Drops the contact's rows addressed to no particular device; the IDs of
  // the chat messages among them.
  std::set<std::string> dropOutToIDs(const std::string& contact);
  static i18n::Text notSentLine(int64_t n);
  // Gathers a notice for the running batch unless the chat is muted now.
  void note(const std::string& chat, bool quiet);
  // A copy of a body sent on another own device, replayed into this one's
  // history: the chat that changed, or empty.
  std::string applySent(const core::Sync& s);
  std::string applyGroupSent(const core::Sync& s);

  // Sends a body to every device of a contact (rows of a text, photo or
  // recording carry its ID) and copies it to the own devices; only the
  // sending error is returned, a failed copy is logged.
  Status sendAll(core::Contact& c, const core::Body& b);

 private:
  Context& e_;
};

}  // namespace zelvo::engine
