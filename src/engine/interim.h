// Helpers of the group and call code and of the linked-device, own-device
// sync and lock code that the engine's core already calls. Each does the
// least its contract asks of the paths built so far; the code that owns it
// replaces this file whole.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/account/body.h"
#include "core/account/account.h"
#include "core/account/contact.h"
#include "engine/host_types.h"
#include "core/account/sync.h"
#include "core/groups/chat.h"
#include "core/groups/group.h"
#include "i18n/text.h"

#include "base/json.h"
#include "engine/outbox_row.h"
#include "store/relay_client.h"
#include "store/store.h"

namespace zelvo::engine {

class Engine;

// Engine records whose owners keep them as they were read until their own
// code types them: the group code's queues, seen marks and contact
// requests. An unreadable record reads as absent.
struct LaterRecords {
  json::RawJson gpending, goldq, gseen, creqs;
};

// Reads them in the opening's order, ignoring every error.
LaterRecords LoadLaterRecords(const store::Store& st);

// The chat key of a group: "g" and its ID.
std::string GroupChat(std::string_view group_id);
// The group ID of a group chat key ("g" and 32 more characters).
std::optional<std::string_view> GroupOf(std::string_view chat);
// The account's group with this ID, or null.
const core::GroupState* GroupByID(const core::Account& a, std::string_view id);

// A group as the pages list it. The group views add the members, the
// admin marks and the rest.
struct Group {
  std::string ID;
  std::string Name;
  bool operator==(const Group&) const = default;
};

struct Interim {
  // At opening, with mu_ held: ends an unfinished device link named by the
  // state. On a linked device the mark is cleared and the state written; a
  // main device keeps the mark for its linking code.
  static void linkRecover(Engine& e);
  // With mu_ held: forgets a pending device link. There is none yet.
  static void dropLink(Engine& e);
  // With mu_ held: main device only: shares the own device list when due.
  // Nothing yet: no device list is issued on this device.
  static void shareDevices(Engine& e);
  // With mu_ held, linked device only: marks the account unlinked, saves
  // it and, once per engine, starts OnUnlinked on a task of its own.
  static void unlinkedNow(Engine& e);
  // Takes mu_: nothing once the engine is closed; the daily alive message
  // to the main device waits for the outbox.
  static void devCare(Engine& e, int64_t now_ms);
  // Takes mu_: drops a pending link that waited too long. There is none yet.
  static void linkTick(Engine& e);
  // Takes mu_ only to read and record: closes on the own relay each
  // mailbox of the state's closing list whose time has come. A mailbox
  // closed or already gone leaves the list; another failure is tried again
  // after a wait that doubles from 1 s up to 60 s. The state is written
  // after each attempt.
  static void closeDue(Engine& e, std::stop_token stop);
  // With mu_ held, main device only: records a good poll of the own
  // mailbox in the state.
  static void netOK(Engine& e, int64_t now_ms);
  // With mu_ held: unless the chat is muted now, gathers a notice for the
  // running batch.
  static void note(Engine& e, const std::string& chat, bool quiet);
  // With mu_ held: a body from one of the account's own devices, noted in
  // the engine's rxOwn while it is applied. Of the records only "call" and
  // a note copied from another device are applied yet.
  static std::function<void()> receiveOwn(Engine& e, bool new_contact, core::Body& body);
  // With mu_ held: a group body. Only polls, votes and poll closings are
  // applied yet.
  static std::function<void()> receiveGroup(Engine& e, core::Contact& c, core::Body& body);
  // With mu_ held: installed as the account's SkipG while envelopes are
  // opened; on a linked device, true for a group whose chat is hidden.
  static bool skipGroup(const Engine& e, std::string_view group);
  // With mu_ held: removes the contact's outbox rows that are addressed to
  // no particular device; gives the chat messages among them.
  static std::set<std::string> dropOutToIDs(Engine& e, const std::string& contact);
  // With mu_ held: the per-contact catch-up any message may start. Each
  // owes nothing yet: no old-peer group rows (flushOld) and no own device
  // list to share (shareDevicesTo).
  static void flushOld(Engine& e, core::Contact& c);
  static void shareDevicesTo(Engine& e, core::Contact& c);
  // With mu_ held: queued group re-sends go out. Kept queued until the
  // group code publishes them.
  static void sendRedo(Engine& e);
  // With mu_ held: copies a received body to a newly linked device. No
  // history forwarding yet.
  static void fwdIn(Engine& e, const core::Contact& c, const core::Body& body);
  static void fwdInGroup(Engine& e, const core::Contact& c, const core::Body& body);
  // With mu_ held: the group and own-device follow-ups of a contact
  // acceptance, a hello or a device list: the group's contact request is
  // dropped and stamped (dropRequest, stampOwnRequest), the pending group
  // queue flushed (flushPending), the contact's options mirrored to the own
  // devices (syncContactOpt) and device lines added (devLines). Nothing is
  // applied yet.
  static void dropRequest(Engine& e, const std::string& contact);
  static void stampOwnRequest(Engine& e, const std::string& contact);
  static void flushPending(Engine& e, core::Contact& c);
  static void syncContactOpt(Engine& e, core::Contact& c, bool reset);
  static void devLines(Engine& e, core::Contact& c);
  // With mu_ held, main device only: mirrors the account name, read
  // receipts and default timer to the own devices. Nothing yet: there is
  // no outbox to carry it.
  static void syncMe(Engine& e);

  // Group and call helpers; mu_ held.
  // Unix ms of the chat's newest line that is not scheduled; 0 for none.
  static int64_t lastAt(const Engine& e, const std::string& chat);
  // The display name of a group sender: the pairwise contact's name with
  // the member's key, else the member's name, else the contact's; "?"
  // when all are empty.
  static std::string nameOf(const Engine& e, const core::GroupState& g, const core::Contact& c);
  // Appends a system line (not written).
  static void sysLine(Engine& e, const std::string& chat, const i18n::Text& text);

  // Own-device sync; mu_ held. The full version adds the hidden-contact
  // rules of shared contacts and the receiving side.
  // The sync address of a chat: (peer signing key, group ID); none for an
  // unknown group or contact and a pending contact.
  static std::optional<std::pair<Bytes, std::string>> addrOf(const Engine& e, std::string_view chat);
  // The chat of a sync address: "self", "g" and a group ID of the
  // account, or the ID of the contact with that signing key (and the
  // contact); none when the account has no such chat.
  static std::optional<std::pair<std::string, std::shared_ptr<core::Contact>>> chatOf(
      const Engine& e, const std::optional<Bytes>& peer, std::string_view group);
  // A "sync" body with the record to the own devices, its rows dropped
  // unsent after `until` (Unix ms; 0 never).
  static Status syncOutUntil(Engine& e, int64_t until, core::Sync s);
  static Status syncOut(Engine& e, core::Sync s) { return syncOutUntil(e, 0, std::move(s)); }
  // As syncOutUntil for one chat; nothing for a hidden chat or one without
  // an address.
  static Status syncChatUntil(Engine& e, const std::string& chat, int64_t until, core::Sync s);
  static Status syncChat(Engine& e, const std::string& chat, core::Sync s) {
    return syncChatUntil(e, chat, 0, std::move(s));
  }
  // Main device only: mirrors a contact record to the own devices.
  static void syncContact(Engine& e, const core::Contact& c);
  // The folder list as sync keys to the own devices; failures logged.
  static void syncFolders(Engine& e);
  // Main device only: the set of hidden chats, as sync keys, to the own
  // devices; the queueing error.
  static Status syncHidden(Engine& e);
  // Main device only: a group's state to the own devices. Nothing yet: the
  // group code adds the record.
  static Status syncGroupState(Engine& e, std::string_view group);
  // The group's view for the pages; the group views add members and marks.
  static Group groupSnap(const Engine& e, const core::GroupState& g);
  // Without mu_: posts `rows` (in order), then closes every mailbox of
  // `secrets` on the relay at `base`; every error ignored; nothing with an
  // empty base. The linking code adds its own use of it.
  static void closeBoxes(std::stop_token stop, const std::string& base, const store::RelaySettings& relay,
                         const std::vector<Outgoing>& rows, const std::vector<Secret>& secrets);
};

}  // namespace zelvo::engine
