// The chat line of a received message body.
#pragma once

#include "core/account/body.h"
#include "core/groups/chat.h"

namespace zelvo::engine {

// ID, time, timer, reply, forward and quiet marks of `b`; the text of a text
// or photo; of a photo or recording only what the pages show (size, length,
// wave, view-once): its file's ID, key and digest stay in the download row.
core::Msg BodyLine(const core::Body& b);

}  // namespace zelvo::engine
