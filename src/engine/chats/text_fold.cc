/*
 * Turns UTF-8 text into code points and back for previews and search. Text is read through
 * eachRune, so clip, foldRunes and runesOf agree on what one character is. That agreement lets
 * runeIndex search the folded characters while snippet cuts the unfolded ones at the same
 * position. The functions share no state.
 */
#include "engine/chats/text_fold.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "base/utf8.h"

namespace zelvo::engine {
namespace {

constexpr size_t kSnippetWidth = 80;

bool isSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

char32_t foldOne(char32_t c) {
  // ASCII is settled here without a call into ICU.
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  char32_t lower;
  // The basic Cyrillic letters, most of what is searched, map by offset
  // exactly as ICU maps them; ICU answers for everything else.
  if (c >= 0x400 && c <= 0x40F) {
    // U+0401 becomes U+0451 here and U+0435 at the return, so both cases of the dotted letter meet
    // the plain one.
    lower = c + 0x50;
  } else if (c >= 0x410 && c <= 0x42F) {
    lower = c + 0x20;
  } else if (c >= 0x430 && c <= 0x45F) {
    lower = c;
  } else {
    lower = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  }
  return lower == U'\u0451' ? U'\u0435' : lower;
}

// Calls `fn` with each character of `text`, invalid bytes as U+FFFD.
template <class Fn>
void eachRune(std::string_view text, Fn&& fn) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      fn(static_cast<char32_t>(b));
      ++i;
      continue;
    }
    // A well-formed two-byte sequence (Cyrillic, Greek, accented Latin)
    // decoded in place; everything else, invalid bytes included, by
    // DecodeUtf8.
    if (b >= 0xC2 && b <= 0xDF && i + 1 < text.size()) {
      const unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if ((next & 0xC0) == 0x80) {
        // For example the bytes D1 91 give 0x11 << 6 | 0x11 = 0x451.
        fn(static_cast<char32_t>(((b & 0x1F) << 6) | (next & 0x3F)));
        i += 2;
        continue;
      }
    }
    Utf8Rune r = DecodeUtf8(text.substr(i));
    fn(r.code_point);
    i += static_cast<size_t>(r.size);
  }
}

}  // namespace

bool dropFormat(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0xFEFF;
}

std::string clip(std::string_view text, size_t n) {
  std::string out;
  // A code point takes at most four bytes in UTF-8, hence n * 4.
  out.reserve(std::min(text.size(), n * 4 + kEllipsis.size()));
  size_t count = 0;
  bool gap = false;  // white space seen since the last kept character
  bool cut = false;
  eachRune(text, [&](char32_t c) {
    if (cut || dropFormat(c)) return;
    if (isSpace(c)) {
      // White space before the first kept character leaves no gap, which trims the start; a gap at
      // the end is never written, which trims the end.
      gap = count > 0;
      return;
    }
    if (gap) {
      // The space counts as a character. With n = 2, "ab cd" is cut here and gives "ab" and the
      // ellipsis, with no space between them.
      if (count == n) {
        cut = true;
        return;
      }
      out.push_back(' ');
      ++count;
      gap = false;
    }
    if (count == n) {
      cut = true;
      return;
    }
    AppendUtf8(out, c);
    ++count;
  });
  if (cut) out.append(kEllipsis);
  return out;
}

void foldRunesInto(std::string_view text, std::u32string& out) {
  out.clear();
  eachRune(text, [&](char32_t c) { out.push_back(foldOne(c)); });
}

std::u32string foldRunes(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  foldRunesInto(text, out);
  return out;
}

std::u32string runesOf(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  eachRune(text, [&](char32_t c) { out.push_back(c); });
  return out;
}

int64_t runeIndex(std::u32string_view chars, std::u32string_view query) {
  size_t at = chars.find(query);
  return at == std::u32string_view::npos ? -1 : static_cast<int64_t>(at);
}

std::string snippet(std::u32string_view chars, size_t p, size_t n) {
  const size_t w = std::max(kSnippetWidth, n);
  // Comparing first keeps the unsigned subtraction from wrapping. For p = 100 and n = 10 the
  // window is 80 wide with 35 characters before the match, so it runs from 65 to 145.
  size_t start = p > (w - n) / 2 ? p - (w - n) / 2 : 0;
  size_t end = start + w;
  if (end > chars.size()) {
    end = chars.size();
    // At the end of the text the window slides left to keep its width: with 120 characters, 65 to
    // 145 becomes 40 to 120.
    start = end > w ? end - w : 0;
  }
  std::string out;
  if (start > 0) out.append(kEllipsis);
  for (size_t i = start; i < end; ++i) AppendUtf8(out, chars[i] == U'\n' ? U' ' : chars[i]);
  if (end < chars.size()) out.append(kEllipsis);
  return out;
}

std::string Utf8Of(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) AppendUtf8(out, c);
  return out;
}

}  // namespace zelvo::engine
