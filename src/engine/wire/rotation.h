// The weekly move of the account to a new mailbox and the reading of the
// retired mailboxes until they are closed: when a retired one is polled.
#pragma once

#include <cstdint>

#include "base/unix_time.h"

namespace zelvo::engine {

// Whether a retired mailbox valid until `until` (Unix seconds) is polled at
// `now`: at second 0 of every tenth minute while more than six days are
// left, else at second 0 of every hour; minutes and seconds of the local
// time.
bool OldPollDue(UnixMillis now, int64_t until);

}  // namespace zelvo::engine
