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
#include "engine/groups.h"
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
// code types them: contact requests and group calls. An unreadable record
// reads as absent.
struct LaterRecords {
  json::RawJson creqs, gcalls;
};

// Reads them in the opening's order, ignoring every error.
LaterRecords LoadLaterRecords(const store::Store& st);

// The chat key of a group: "g" and its ID.
std::string GroupChat(std::string_view group_id);
// The group ID of a group chat key ("g" and 32 more characters).
std::optional<std::string_view> GroupOf(std::string_view chat);
// The account's group with this ID, or null.
const core::GroupState* GroupByID(const core::Account& a, std::string_view id);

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
  // With mu_ held: the per-contact catch-up any message may start: no own
  // device list to share yet (shareDevicesTo).
  static void shareDevicesTo(Engine& e, core::Contact& c);
  // With mu_ held: copies a received body to a newly linked device. No
  // history forwarding yet.
  static void fwdIn(Engine& e, const core::Contact& c, const core::Body& body);
  static void fwdInGroup(Engine& e, const core::Contact& c, const core::Body& body);
  // With mu_ held: the group and own-device follow-ups of a contact
  // acceptance, a hello or a device list: the group's contact request is
  // dropped and stamped (dropRequest, stampOwnRequest), the pending group
  // queue flushed (Engine::flushPending), the contact's options mirrored to
  // the own devices (the engine's syncContactOpt) and device lines added
  // (devLines). Nothing is applied yet.
  static void dropRequest(Engine& e, const std::string& contact);
  static void stampOwnRequest(Engine& e, const std::string& contact);
  static void devLines(Engine& e, core::Contact& c);

  // Group and call helpers; mu_ held.
  // Unix ms of the chat's newest line that is not scheduled; 0 for none.
  static int64_t lastAt(const Engine& e, const std::string& chat);
  // True while the engine holds a call record for the group, and that
  // record's room and kind. None yet.
  static bool groupCall(const Engine& e, std::string_view group);
  static std::optional<GroupCallInfo> groupCallInfo(const Engine& e, std::string_view group);

  // With mu_ held, main device only: marks own device `dev` as heard from.
  // The device-care code keeps the marks.
  static void markSeen(Engine& e, core::DevID dev);
  // Without mu_: the logout of own device `dev` took effect. The
  // device-care code unlinks it.
  static void unlinkBye(Engine& e, core::DevID dev);
  // With mu_ held: a message of the history a new device is given. The
  // history forwarding applies it; nothing yet: empty key, no callback.
  static std::string applyIn(Engine& e, const core::Sync& s);
  static std::function<void()> applyInGroup(Engine& e, const core::Sync& s);
  // Without mu_: posts `rows` (in order), then closes every mailbox of
  // `secrets` on the relay at `base`; every error ignored; nothing with an
  // empty base. The linking code adds its own use of it.
  static void closeBoxes(std::stop_token stop, const std::string& base, const store::RelaySettings& relay,
                         const std::vector<Outgoing>& rows, const std::vector<Secret>& secrets);
};

}  // namespace zelvo::engine
