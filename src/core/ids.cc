/*
 * Makes and checks hex IDs and timer values, keeping no state between calls.
 */
#include "core/ids.h"

#include <algorithm>

#include "base/encoding.h"
#include "crypto/random.h"

namespace zelvo::core {

std::string NewID() { return Hex(crypto::Rand(16)); }

bool validID(std::string_view id) {
  if (id.size() != 32) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

bool ValidTimer(int64_t seconds) {
  return std::find(kTimerValues.begin(), kTimerValues.end(), seconds) != kTimerValues.end();
}

std::optional<int> TimerPtr(int seconds) {
  // Maps the "off" value to absence; other values pass through without a check against
  // kTimerValues.
  if (seconds == 0) return std::nullopt;
  return seconds;
}

}  // namespace zelvo::core
