// The user's own text as a body and as its chat line, for the text
// senders of one-to-one and group chats.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/unix_time.h"
#include "core/account/body.h"
#include "core/groups/chat.h"

namespace zelvo::engine {

// A new "text" body at `now` with the chat's timer, reply target and the
// quiet and forwarded marks.
core::Body TextBody(UnixMillis now, std::string_view text, int64_t ttl, std::string_view re, bool quiet, bool fwd);
// The own line of a text body, still queued.
core::Msg OwnTextLine(const core::Body& b);

}  // namespace zelvo::engine
