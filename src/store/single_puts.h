// Which relay hosts get single puts only. A relay that answers a batch put
// with err.core.noMany is not asked for batches again for an hour; the send
// loop keeps one table for its lifetime and consults it per host.
//
// Not for concurrent use: one loop owns a table.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/unix_time.h"

namespace zelvo::store {

class SinglePuts {
 public:
  static constexpr int64_t kHoldMillis = 3'600'000;

  // `clock` must outlive the table.
  explicit SinglePuts(const Clock& clock) : clock_(clock) {}

  // True when `host` may be sent a batch: it never refused one, or its hour
  // is over (the clock is past the end of it).
  bool Batch(std::string_view host) const;

  // `host` refused a batch now: single puts only for the next hour.
  void NoBatch(std::string_view host);

 private:
  const Clock& clock_;
  std::map<std::string, UnixMillis, std::less<>> until_;
};

}  // namespace zelvo::store
