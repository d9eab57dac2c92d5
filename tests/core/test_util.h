// Helpers shared by the core tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/utf8.h"

namespace zelvo::core {

// Joins pieces of text by appending. (g++ 12 at -O3 wrongly warns about
// "literal" + std::string, and warnings are errors.)
template <class... Pieces>
std::string Cat(const Pieces&... pieces) {
  std::string s;
  (s.append(std::string_view(pieces)), ...);
  return s;
}

// The UTF-8 form of one code point, for text that spells out the
// invisible or unusual characters it holds.
inline std::string U(char32_t c) {
  std::string s;
  AppendUtf8(s, c);
  return s;
}

// `n` bytes counting up from `start` (wrapping at 256): fixed keys and
// states whose every byte is told apart.
inline Bytes seq(uint8_t start, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
  return b;
}

}  // namespace zelvo::core
