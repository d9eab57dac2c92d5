// The group pages' methods in the method table: "group", "createGroup",
// "addMembers", "removeMember", "setAdmin", "renameGroup", "leaveGroup";
// the contact requests made inside groups ("askContact", "acceptRequest",
// "declineRequest"); the call log ("callLog", "clearCallLog"); the call
// methods ("call", "gcall", "answer", "decline", "gjoin", "gdecline"),
// which always answer {} because the calls hub reports the outcome through
// its own events; and "api", the call pages' requests to the hub, answered
// {status, body} and never with an error.
#pragma once

#include <optional>
#include <stop_token>
#include <string_view>

#include "base/json.h"
#include "callhub/api.h"
#include "webhost/method_table.h"

namespace zelvo::webhost {

void addGroupMethods(MethodTable& t);

// The hub request of a call page's "api" call: a GET without a body when
// `data` is empty (absent or null), else a POST of its JSON text. None when
// the path does not begin with "/" or cannot be an address (a control
// character, an escape that does not read). The caller sets `cancel`.
std::optional<callhub::Request> apiRequest(std::string_view path, const json::RawJson& data);

// A call page's request answered by `hub` as the page gets it: {status,
// body}; status 400 with an empty body, without reaching the hub, when
// apiRequest makes no request of it. `cancel` ends a waiting long poll.
json::RawJson serveApi(CallHub& hub, std::string_view path, const json::RawJson& data, std::stop_token cancel);

}  // namespace zelvo::webhost
