// A token bucket: `burst` requests at once, refilled at `per_second`. The
// owner keeps it under its own lock; it is not safe for concurrent use.
#pragma once

#include <cstdint>

#include "base/unix_time.h"

namespace zelvo::relay {

struct RateLimit {
  double per_second = 0;  // zero: no limit
  double burst = 0;
};

class TokenBucket {
 public:
  // Takes one token at `now`. Returns 0 when taken, else the whole seconds
  // (at least 1) until a token will be there.
  int64_t Take(const RateLimit& limit, UnixMillis now);

 private:
  double tokens_ = -1;  // negative: not used yet, starts full
  UnixMillis last_;
};

}  // namespace zelvo::relay
