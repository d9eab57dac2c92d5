// Time as every component sees it: handed over at construction, so tests can
// drive it by hand and never sleep.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/unix_time.h"

namespace zelvo {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current time in Unix milliseconds. Safe for concurrent use.
  virtual UnixMillis Now() const = 0;
  // The current time in whole Unix seconds (rounded down).
  UnixSeconds NowSeconds() const { return ToSeconds(Now()); }
};

// The system's wall clock. One shared instance serves the whole program.
class SystemClock final : public Clock {
 public:
  UnixMillis Now() const override;
  static const Clock& Instance();
};

// A clock that moves only when told. Safe for concurrent use.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t start_millis = 1'700'000'000'000) : now_(start_millis) {}
  UnixMillis Now() const override { return UnixMillis(now_.load()); }
  void Set(int64_t millis) { now_.store(millis); }
  void Advance(int64_t millis) { now_.fetch_add(millis); }

 private:
  std::atomic<int64_t> now_;
};

}  // namespace zelvo
