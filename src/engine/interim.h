// Group helpers and small group lookups that the engine already calls.
// Each does the least its contract asks of the paths built so far; the
// code that owns it replaces this file whole.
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

// The chat key of a group: "g" and its ID.
std::string GroupChat(std::string_view group_id);
// The group ID of a group chat key ("g" and 32 more characters).
std::optional<std::string_view> GroupOf(std::string_view chat);
// The account's group with this ID, or null.
const core::GroupState* GroupByID(const core::Account& a, std::string_view id);

struct Interim {
  // Group and call helpers; mu_ held.
  // Unix ms of the chat's newest line that is not scheduled; 0 for none.
  static int64_t lastAt(const Engine& e, const std::string& chat);
};

}  // namespace zelvo::engine
