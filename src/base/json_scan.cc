#include "base/json_scan.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace zelvo::json::detail {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal text to double whatever the process locale says about the point.
double ParseDouble(const std::string& text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// The byte after the closing quote of the string whose text starts at p,
// or end. Only quotes and backslashes matter here, so UTF-8 is passed over
// sixteen bytes at a time too.
const char* SkipStringText(const char* p, const char* end) {
  for (;;) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
      if (mask != 0) {
        p += __builtin_ctz(static_cast<unsigned>(mask));
        break;
      }
      p += 16;
    }
#endif
    while (p < end && *p != '"' && *p != '\\') ++p;
    if (p == end) return end;
    if (*p == '"') return p + 1;
    p += end - p >= 2 ? 2 : 1;  // the escaped byte cannot end the string
  }
}

}  // namespace

size_t Scanner::CountItemsAhead(size_t limit) const {
  // Outside strings, most bytes are digits, letters of literals and colons:
  // one table look-up passes them without a branch on each kind.
  static constexpr auto kCounts = [] {
    std::array<bool, 256> t{};
    for (uint8_t c : std::string_view("\"[]{},")) t[c] = true;
    return t;
  }();
  size_t items = 1;
  size_t depth = 0;
  const char* p = p_;
  while (p < end_ && items < limit) {
    const char c = *p++;
    if (!kCounts[static_cast<uint8_t>(c)]) continue;
    if (c == '"') {
      p = SkipStringText(p, end_);
    } else if (c == ',') {
      // An item needs a value: a run of commas (refused by the reading
      // anyway) counts as one, so it cannot make a list reserve a line
      // for each byte of the text.
      if (depth == 0 && p < end_ && *p != ',') ++items;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (depth == 0) {
      return items;  // the list's own closing bracket
    } else {
      --depth;
    }
  }
  return items;
}

bool Scanner::stringRest(std::string& out) {
  for (;;) {
    const char* run = p_;
    p_ = SkipPlain(p_, end_);
    out.append(run, p_);
    if (p_ == end_) return Fail("unterminated string");
    const uint8_t c = static_cast<uint8_t>(*p_);
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c == '\\') {
      if (!escape(out)) return false;
    } else if (c >= 0x80) {
      // Invalid UTF-8 reads as U+FFFD, one for each byte that fits no
      // sequence.
      Utf8Rune r = DecodeUtf8(std::string_view(p_, static_cast<size_t>(end_ - p_)));
      if (r.valid) {
        out.append(p_, static_cast<size_t>(r.size));
      } else {
        out.append("\xEF\xBF\xBD");
      }
      p_ += r.size;
    } else {
      return Fail("control character in string");
    }
  }
}

bool Scanner::hex4(unsigned& out) {
  if (end_ - p_ < 4) return Fail("truncated \\u escape");
  out = 0;
  for (int i = 0; i < 4; ++i) {
    int d = HexDigit(p_[i]);
    if (d < 0) return Fail("bad \\u escape");
    out = out << 4 | static_cast<unsigned>(d);
  }
  p_ += 4;
  return true;
}

// Decodes the escape whose backslash is at the position.
bool Scanner::escape(std::string& out) {
  ++p_;
  if (p_ == end_) return Fail("unterminated string");
  char c = *p_++;
  switch (c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: --p_; return Fail("bad escape");
  }
  unsigned cp = 0;
  if (!hex4(cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return Fail("low surrogate without a high one");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    unsigned low = 0;
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return Fail("high surrogate without a low one");
    p_ += 2;
    if (!hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return Fail("high surrogate without a low one");
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  AppendUtf8(out, cp);
  return true;
}

bool Scanner::ReadNumber(Number& out) {
  const char* start = p_;
  bool negative = false;
  if (p_ < end_ && *p_ == '-') {
    negative = true;
    ++p_;
  }
  if (p_ == end_ || *p_ < '0' || *p_ > '9') return Fail(negative ? "bad number" : "unexpected character");
  const char* digits = p_;
  if (*p_ == '0') {
    ++p_;
  } else {
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  bool integral = true;
  if (p_ < end_ && *p_ == '.') {
    integral = false;
    ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return Fail("bad number");
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    integral = false;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return Fail("bad number");
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  if (integral) {
    uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(digits, p_, magnitude);
    if (ec == std::errc() && ptr == p_) {
      if (!negative) {
        if (magnitude <= static_cast<uint64_t>(INT64_MAX)) {
          out.kind = Number::kInt;
          out.i = static_cast<int64_t>(magnitude);
        } else {
          out.kind = Number::kUint;
          out.u = magnitude;
        }
        return true;
      }
      if (magnitude <= static_cast<uint64_t>(INT64_MAX) + 1) {
        out.kind = Number::kInt;
        out.i = static_cast<int64_t>(0 - magnitude);
        return true;
      }
    }
  }
  out.text = std::string_view(start, static_cast<size_t>(p_ - start));
  double v = ParseDouble(std::string(out.text));
  if (!std::isfinite(v)) return Fail("number out of range");
  out.kind = Number::kFloat;
  out.f = v;
  return true;
}

}  // namespace zelvo::json::detail
