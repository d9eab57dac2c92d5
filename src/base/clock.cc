#include "base/clock.h"

#include <chrono>

namespace zelvo {

int64_t Clock::NowSeconds() const {
  int64_t ms = NowMillis();
  return ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
}

int64_t SystemClock::NowMillis() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

const Clock& SystemClock::Instance() {
  static const SystemClock clock;
  return clock;
}

}  // namespace zelvo
