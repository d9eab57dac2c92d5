// The pacing rules of the send loop, kept apart so they read as a table:
// how long a pass waits, how the back-off grows and how long the relay's
// own pause lasts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/error.h"

namespace zelvo::engine {

using std::chrono::milliseconds;

// The wait after a clean pass, and the first back-off step.
inline constexpr milliseconds kSendWait{1'000};
// The back-off doubles after each failed pass while below this.
inline constexpr milliseconds kBackoffCap{60'000};
// The relay's pause when it names none, and the longest one taken.
inline constexpr milliseconds kRatePauseDefault{5'000};
inline constexpr milliseconds kRatePauseMax{60'000};
// Rows older than this are dropped unsent.
inline constexpr int64_t kRowMaxAgeMs = 604'800'000;
// A batch holds at most this many rows and envelope bytes (its first row
// is always taken).
inline constexpr size_t kBatchRows = 64;
inline constexpr size_t kBatchBytes = 1'048'576;

// The pause the relay asked for: a rate refusal that gave its reason waits
// its Retry-After (kRatePauseDefault without one), at most kRatePauseMax.
// Any other error asks for none.
std::optional<milliseconds> RatePause(const Error& e);

// The back-off after a pass that failed without a pause.
constexpr milliseconds NextBackoff(milliseconds backoff) {
  return backoff < kBackoffCap ? backoff * 2 : backoff;
}

// What one pass came to: whether something failed, and the longest pause
// the relay asked for (0: none).
struct SendRound {
  bool failed = false;
  milliseconds pause{0};
  void note(const Error& e);
};

}  // namespace zelvo::engine
