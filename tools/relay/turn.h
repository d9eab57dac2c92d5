// TURN credentials for calls, as configured (see TurnConfig).
#pragma once

#include "base/unix_time.h"
#include "relay/relay_server.h"
#include "relay/wire.h"

namespace zelvo::relay {

// The reply to /v1/turn at `now`.
TurnReply MakeTurnCredentials(const TurnConfig& config, UnixSeconds now);

}  // namespace zelvo::relay
