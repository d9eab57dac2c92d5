// UTF-8 decoding one code point at a time. Overlong forms, surrogates and
// code points above U+10FFFF are invalid; an invalid sequence counts as one
// byte, so a caller replacing it with U+FFFD does so once per bad byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelvo {

struct Utf8Rune {
  char32_t code_point;  // U+FFFD when invalid
  int size;             // bytes consumed: 1..4 (1 when invalid)
  bool valid;
};

// Requires: !s.empty().
Utf8Rune DecodeUtf8(std::string_view s);

bool IsValidUtf8(std::string_view s);

// `s` with every invalid byte replaced by U+FFFD.
std::string ToValidUtf8(std::string_view s);

void AppendUtf8(std::string& out, char32_t cp);

}  // namespace zelvo
