// How long one-to-one call signals live: the age past which an offer is
// not rung, and how long a signal or the "answered here" notice may wait
// in the outbox.
#pragma once

#include <cstdint>

namespace zelvo::engine {

// A call offer older than this by the sender's clock is not rung.
inline constexpr int64_t kOfferMaxAgeMs = 45'000;
// How long a call signal may wait in the outbox.
inline constexpr int64_t kCallSignalMs = 45'000;
// How long the notice that a call was answered here may wait in the outbox.
inline constexpr int64_t kAnsweredSyncMs = 45'000;

}  // namespace zelvo::engine
