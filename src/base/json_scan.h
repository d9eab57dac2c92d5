// The lexical half of JSON reading, shared by the tree parser (Parse) and
// the record reader (json::Reader): white space, literals, strings and
// numbers, with one set of rules and one set of error texts.
//
// Every stored record and wire message comes through here, so the common
// cases are kept cheap: runs of plain string bytes are found sixteen at a
// time and UTF-8 is checked only where it can occur (inside strings;
// anywhere else a byte above 0x7F is a syntax error). Invalid UTF-8 inside a
// string reads as U+FFFD, one for each byte that fits no sequence.
//
// Internal to the codec; not thread-safe (one scanner per text and thread).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelvo::json::detail {

// Bytes that end a run of plain string bytes: the quote, the backslash,
// controls (refused unescaped) and everything above 0x7F (checked as UTF-8).
constexpr bool EndsPlainRun(uint8_t c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

struct PlainRunTable {
  bool ends[256];
  constexpr PlainRunTable() : ends() {
    for (int i = 0; i < 256; ++i) ends[i] = EndsPlainRun(static_cast<uint8_t>(i));
  }
};
inline constexpr PlainRunTable kPlain;

// The first byte at or after p that ends a plain run, or end.
inline const char* SkipPlain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compare: bytes >= 0x80 are negative and so count as "below".
    __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                   _mm_cmplt_epi8(v, below_space));
    int mask = _mm_movemask_epi8(special);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && !kPlain.ends[static_cast<uint8_t>(*p)]) ++p;
  return p;
}

// A number as the text has it: integers that fit int64 read as signed,
// larger non-negative ones that fit uint64 as unsigned, all others as
// floats that keep their text.
struct Number {
  enum Kind { kInt, kUint, kFloat } kind = kInt;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string_view text;  // as written, for floats
};

class Scanner {
 public:
  explicit Scanner(std::string_view text)
      : p_(text.data()), begin_(text.data()), end_(text.data() + text.size()) {}

  // Skips a UTF-8 byte order mark at the very start.
  void SkipBom() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
  }

  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // The byte at the position, or 0 at the end.
  char At() const { return p_ < end_ ? *p_ : '\0'; }
  bool AtEnd() const { return p_ == end_; }

  // Consumes `word`, which must stand at the position.
  bool Literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return Fail("invalid literal");
    }
    p_ += word.size();
    return true;
  }

  // Reads the string whose opening quote is at the position into `out`,
  // decoding escapes. Most strings are copied whole once their end is
  // found; only escapes and invalid UTF-8 make the text differ from the
  // document, and those switch to copying piece by piece.
  bool String(std::string& out) {
    const char* start;
    if (skipPlainString(start)) {
      out.assign(start, p_ - 1);
      return true;
    }
    out.assign(start, p_);
    return stringRest(out);
  }

  // As String, but a string that needs no decoding is returned as a view
  // into the text, and only others are decoded into `scratch`.
  bool StringView(std::string_view& out, std::string& scratch) {
    const char* start;
    if (skipPlainString(start)) {
      out = std::string_view(start, static_cast<size_t>(p_ - 1 - start));
      return true;
    }
    scratch.assign(start, p_);
    if (!stringRest(scratch)) return false;
    out = scratch;
    return true;
  }

  // Reads the number at the position.
  bool ReadNumber(Number& out);

  // Counts the items of the array being read from the position, which is
  // the start of one of its items, to its closing bracket; stops early at
  // `limit`. Nothing is checked and nothing moves: on text that is not well
  // formed the count is only a guess, so use it as a hint.
  size_t CountItemsAhead(size_t limit) const;

  // Records the first error, with where it happened; always false.
  bool Fail(std::string_view what) {
    if (error_.empty()) error_ = std::string(what) + " at byte " + std::to_string(p_ - begin_);
    return false;
  }
  const std::string& error() const { return error_; }

 // The position, open to the readers built on the scanner.
  const char* p_;
  const char* const begin_;
  const char* const end_;

 private:
  // Passes over the string whose opening quote is at the position, its text
  // starting at `start`: true, past the closing quote, when the text stands
  // in the document as it reads; false where an escape, invalid UTF-8, a
  // control or the end of the text stops it.
  bool skipPlainString(const char*& start) {
    start = ++p_;
    for (;;) {
      p_ = SkipPlain(p_, end_);
      if (p_ == end_) return false;
      const uint8_t c = static_cast<uint8_t>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x80 || !skipValidUtf8()) return false;
    }
  }

  // Skips the valid UTF-8 sequences at the position (whose first byte is
  // above 0x7F); false when it stops at an invalid one.
  bool skipValidUtf8() {
    while (p_ < end_ && static_cast<uint8_t>(*p_) >= 0x80) {
      const uint8_t c = static_cast<uint8_t>(*p_);
      // The common two-byte letters (Cyrillic, accented Latin) inline.
      if (c >= 0xC2 && c <= 0xDF && end_ - p_ >= 2 && (static_cast<uint8_t>(p_[1]) & 0xC0) == 0x80) {
        p_ += 2;
        continue;
      }
      Utf8Rune r = DecodeUtf8(std::string_view(p_, static_cast<size_t>(end_ - p_)));
      if (!r.valid) return false;
      p_ += r.size;
    }
    return true;
  }

  // The rest of a string from the position, appended to out piece by piece.
  bool stringRest(std::string& out);
  bool escape(std::string& out);
  bool hex4(unsigned& out);

  std::string error_;
};

}  // namespace zelvo::json::detail

namespace zelvo::json {
class Value;
}  // namespace zelvo::json

namespace zelvo::json::detail {

// Reads the value at the scanner's position as a tree, `depth` levels of
// nesting already open around it (the bound is kMaxDepth in all). False,
// with the scanner's error set, on a syntax error.
bool ParseValue(Scanner& s, Value& out, int depth);

}  // namespace zelvo::json::detail
