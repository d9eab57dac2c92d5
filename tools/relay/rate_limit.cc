/*
 * Refills from the time elapsed between calls, so no timer is needed.
 */
#include "relay/rate_limit.h"

#include <algorithm>
#include <cmath>

namespace zelvo::relay {

int64_t TokenBucket::Take(const RateLimit& limit, UnixMillis now) {
  if (limit.per_second <= 0) return 0;
  double burst = std::max(1.0, limit.burst);
  if (tokens_ < 0) {
    tokens_ = burst;
  } else {
    // A clock that steps back adds nothing.
    double elapsed = std::max<int64_t>(0, now.Since(last_)) / 1000.0;
    tokens_ = std::min(burst, tokens_ + elapsed * limit.per_second);
  }
  last_ = now;
  if (tokens_ >= 1) {
    tokens_ -= 1;
    return 0;
  }
  // Half a token at 50 per second needs 0.01 seconds, reported as 1.
  double wait = (1 - tokens_) / limit.per_second;
  return std::clamp<int64_t>(static_cast<int64_t>(std::ceil(wait)), 1, 3600);
}

}  // namespace zelvo::relay
