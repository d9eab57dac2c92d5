/*
 * Decodes by the lead byte, which fixes the sequence length and the range allowed for the second
 * byte. Validation and repair loop over that decoder and advance by the size it reports, which is
 * at least 1 even for bad input, so they come to an end.
 */
#include "base/utf8.h"

namespace zelvo {

Utf8Rune DecodeUtf8(std::string_view s) {
  constexpr Utf8Rune kBad{0xFFFD, 1, false};
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t c0 = b(0);
  if (c0 < 0x80) return {c0, 1, true};
  // The bound is tested before the byte is read, so a sequence cut off by the end of the text is
  // invalid, not read past.
  auto cont = [&](size_t i, uint8_t lo = 0x80, uint8_t hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  // C0 and C1 could only start overlong forms of ASCII. They fall through to kBad, as do stray
  // continuation bytes 80..BF.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (!cont(1)) return kBad;
    return {static_cast<char32_t>((c0 & 0x1F) << 6 | (b(1) & 0x3F)), 2, true};
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    // E0 needs A0..BF (no overlong forms); ED needs 80..9F (no surrogates).
    uint8_t lo = c0 == 0xE0 ? 0xA0 : 0x80, hi = c0 == 0xED ? 0x9F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2)) return kBad;
    // For example E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
    return {static_cast<char32_t>((c0 & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F)), 3, true};
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    // F0 needs 90..BF (no overlong forms); F4 needs 80..8F (at most U+10FFFF).
    uint8_t lo = c0 == 0xF0 ? 0x90 : 0x80, hi = c0 == 0xF4 ? 0x8F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return kBad;
    return {static_cast<char32_t>((c0 & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 |
                                  (b(3) & 0x3F)),
            4, true};
  }
  return kBad;
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Utf8Rune r = DecodeUtf8(s.substr(i));
    if (!r.valid) return false;
    i += r.size;
  }
  return true;
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    Utf8Rune r = DecodeUtf8(s.substr(i));
    if (r.valid) {
      out.append(s.data() + i, r.size);
    } else {
      // A replacement takes three bytes for one, so the output can outgrow the reserved size. A
      // text ending in the cut-off sequence E2 82 gets two replacements, one for each byte.
      AppendUtf8(out, 0xFFFD);
    }
    i += r.size;
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // The reverse of decoding: U+00E9 gives C0 | 3 = C3, then 80 | 29 = A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace zelvo
