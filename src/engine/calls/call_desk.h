// One-to-one calls in the chats (call_lines.cc): the call line and its
// merge rule, the "call" records of the own other devices, and the TURN
// credentials kept for calls while they stay valid.
//
// Every call expects the engine lock held (see life/context.h); none calls
// the host.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/account/sync.h"
#include "core/groups/callrec.h"
#include "store/relay_client.h"

namespace zelvo::engine {

struct Context;

class CallDesk {
 public:
  explicit CallDesk(Context& e) : e_(e) {}
  CallDesk(const CallDesk&) = delete;
  CallDesk& operator=(const CallDesk&) = delete;

  // Merges a call line into the chat (made in memory when missing): a new
  // line at `at`; an existing line changes only to a connected note after
  // a missed one, or to a longer talk time. True when the chat changed; not
  // written here.
  bool callLine(const std::string& chat, const std::string& call_id, int64_t at, const core::CallNote& note);
  // A "call" record from an own device: group records go to
  // applyGroupCallSync; for a visible chat of a contact that is not
  // group-only, the line (unless the note only says "answered") and then
  // the callbacks OnCall (op "elsewhere") and OnChange(chat). Nothing at
  // all for other chats.
  std::vector<std::function<void()>> applyCall(const core::Sync& s);

  // The TURN credentials last fetched, and until when they hold (Unix ms).
  std::optional<store::TurnCreds> turn_;
  int64_t turnT_ = 0;

 private:
  Context& e_;
};

}  // namespace zelvo::engine
