// Helpers shared by the core tests.
#pragma once

#include <string>
#include <string_view>

namespace zelvo::core {

// Joins pieces of text by appending. (g++ 12 at -O3 wrongly warns about
// "literal" + std::string, and warnings are errors.)
template <class... Pieces>
std::string Cat(const Pieces&... pieces) {
  std::string s;
  (s.append(std::string_view(pieces)), ...);
  return s;
}

}  // namespace zelvo::core
