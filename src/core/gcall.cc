/*
 * Checks a seat's form; upper-case hex digits fail, as does any other length.
 */
#include "core/gcall.h"

#include <algorithm>

namespace zelvo::core {

bool SeatOK(std::string_view seat) {
  return seat.size() == 32 &&
         std::all_of(seat.begin(), seat.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace zelvo::core
