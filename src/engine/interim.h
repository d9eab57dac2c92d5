// Helpers of the group requests (contact requests and the "creq", "gintro"
// and "gleave" links) and small group lookups that the engine already
// calls. Each does the least its contract asks of the paths built so far;
// the code that owns it replaces this file whole.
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
// code types them: contact requests. An unreadable record reads as absent.
struct LaterRecords {
  json::RawJson creqs;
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
  // With mu_ held: the group and own-device follow-ups of a contact
  // acceptance, a hello or a device list: the group's contact request is
  // dropped and stamped (dropRequest, stampOwnRequest), the pending group
  // queue flushed (Engine::flushPending), the contact's options mirrored to
  // the own devices (the engine's syncContactOpt) and device lines added
  // (devLines). Nothing is applied yet.
  static void dropRequest(Engine& e, const std::string& contact);
  static void stampOwnRequest(Engine& e, const std::string& contact);

  // Group and call helpers; mu_ held.
  // Unix ms of the chat's newest line that is not scheduled; 0 for none.
  static int64_t lastAt(const Engine& e, const std::string& chat);
};

}  // namespace zelvo::engine
