/*
 * Reads the system's wall clock, which can jump backwards when the time is adjusted.
 */
#include "base/clock.h"

#include <chrono>

namespace zelvo {

UnixMillis SystemClock::Now() const {
  using namespace std::chrono;
  return UnixMillis(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

const Clock& SystemClock::Instance() {
  static const SystemClock clock;
  return clock;
}

}  // namespace zelvo
