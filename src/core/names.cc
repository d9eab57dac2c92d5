/*
 * Cleans and checks names by decoding UTF-8 one code point at a time. Cleaning runs in a fixed
 * order: repair the encoding, drop the denied characters, then trim and cut. The check applies
 * nearly the same steps and accepts a name only if they leave it unchanged. The helpers that
 * filter, cut and count expect valid UTF-8, so validation or repair comes first.
 */
#include "core/names.h"

#include <unicode/uchar.h>

#include "base/utf8.h"

namespace zelvo::core {
namespace {

bool latin1Control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool bidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Keeps the characters of valid UTF-8 `s` for which keep(c) holds.
template <class Keep>
std::string filter(std::string_view s, Keep keep) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    Utf8Rune r = DecodeUtf8(s);
    if (keep(r.code_point)) out.append(s.substr(0, static_cast<size_t>(r.size)));
    s.remove_prefix(static_cast<size_t>(r.size));
  }
  return out;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    Utf8Rune r = DecodeUtf8(s);
    if (!IsUnicodeSpace(r.code_point)) break;
    s.remove_prefix(static_cast<size_t>(r.size));
  }
  // Walk back over the last character: continuation bytes are 10xxxxxx.
  while (!s.empty()) {
    // A trailing U+00A0 is the bytes C2 A0: start moves from A0 back to C2, the whole character is
    // decoded, and both bytes are cut.
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!IsUnicodeSpace(DecodeUtf8(s.substr(start)).code_point)) break;
    s = s.substr(0, start);
  }
  return s;
}

namespace {

// The first n code points of valid UTF-8 `s`.
std::string_view firstChars(std::string_view s, size_t n) {
  size_t at = 0;
  for (size_t i = 0; i < n && at < s.size(); ++i) at += static_cast<size_t>(DecodeUtf8(s.substr(at)).size);
  return s.substr(0, at);
}

}  // namespace

bool InvisibleDenied(char32_t c) {
  if (latin1Control(c) || bidiControl(c)) return true;
  switch (c) {
    case 0x00AD: case 0x034F: case 0x115F: case 0x1160: case 0x17B4: case 0x17B5: case 0x180E:
    case 0x200B: case 0x2800: case 0x3164: case 0xFEFF: case 0xFFA0:
      return true;
    default:
      return c >= 0x2060 && c <= 0x2064;
  }
}

bool IsUnicodeSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

size_t CharCount(std::string_view s) {
  size_t n = 0;
  // Counts the bytes that begin a character, so "é" (C3 A9) adds one.
  for (unsigned char b : s) n += (b & 0xC0) != 0x80;
  return n;
}

std::string trimName(std::string_view name) {
  // `t` is a view into `valid`, so `valid` must live until the result is copied out.
  std::string valid = ToValidUtf8(name);
  std::string_view t = TrimSpace(valid);
  // With 63 letters, a blank and another letter, the cut keeps the blank as character 64 and the
  // second trim removes it, leaving 63.
  if (CharCount(t) > kMaxNameChars) t = TrimSpace(firstChars(t, kMaxNameChars));
  return std::string(t);
}

std::string cleanName(std::string_view name) {
  // Filtering comes before trimming because a dropped character can expose a blank: U+200B
  // followed by a space would otherwise keep the space.
  return trimName(filter(ToValidUtf8(name), [](char32_t c) { return !InvisibleDenied(c); }));
}

bool nameOK(std::string_view name) {
  if (!IsValidUtf8(name)) return false;
  // trimName leaves a control character in the middle of a name alone, so the filter is what makes
  // such a name differ and fail.
  return name == trimName(filter(name, [](char32_t c) { return !latin1Control(c); }));
}

}  // namespace zelvo::core
