#include "base/json_scan.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstddef>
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

// Where CountItemsAhead stands: inside a string or not (and after a
// backslash in one), how deep in nested lists and objects, and how many
// items it has counted.
struct Count {
  const char* const end;
  const size_t limit;
  size_t items = 1;
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;  // the next byte is escaped by a backslash
  bool done = false;     // the list's closing bracket, or the limit, reached

  // One byte outside a string that may matter, at p (its next byte at p+1).
  void structural(const char* p) {
    switch (*p) {
      case ',':
        // An item needs a value: a run of commas (refused by the reading
        // anyway) counts as one, so it cannot make a list reserve a line
        // for each byte of the text.
        if (depth == 0 && p + 1 < end && p[1] != ',' && ++items >= limit) done = true;
        break;
      case '[':
      case '{':
        ++depth;
        break;
      case ']':
      case '}':
        if (depth == 0) {
          done = true;  // the list's own closing bracket
        } else {
          --depth;
        }
        break;
      default:
        break;
    }
  }

  // The bytes [p, stop) one at a time.
  void bytes(const char* p, const char* stop) {
    for (; p < stop && !done; ++p) {
      if (in_string) {
        if (escaped) {
          escaped = false;
        } else if (*p == '\\') {
          escaped = true;
        } else if (*p == '"') {
          in_string = false;
        }
      } else if (*p == '"') {
        in_string = true;
      } else {
        structural(p);
      }
    }
  }
};

#if defined(__SSE2__)
// The 64 bytes at p, loaded once for the masks of several bytes.
struct Block {
  __m128i v[4];
  explicit Block(const char* p) {
    for (int i = 0; i < 4; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
  }
  // One bit for each byte that equals c, or with `fold` each byte that
  // equals c once 0x20 is set in it: '[' and '{' alike, ']' and '}' alike.
  uint64_t Bits(char c, bool fold = false) const {
    const __m128i want = _mm_set1_epi8(c);
    const __m128i set = _mm_set1_epi8(fold ? 0x20 : 0);
    uint64_t bits = 0;
    for (int i = 0; i < 4; ++i) {
      const __m128i x = _mm_or_si128(v[i], set);
      bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, want)))) << (16 * i);
    }
    return bits;
  }
};

// Bit i set when an odd number of the bits 0..i of x are set: the bytes
// from an opening quote up to, not including, its closing one.
inline uint64_t PrefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}
#endif

}  // namespace

size_t Scanner::CountItemsAhead(size_t limit) const {
  Count c{.end = end_, .limit = limit};
  if (c.items >= limit) return c.items;
  const char* p = p_;
#if defined(__SSE2__)
  // Sixty-four bytes at a time: the quotes mark which bytes are inside
  // strings, only the brackets and braces outside them are looked at one
  // by one, and the commas between two of them are counted together. A
  // block with a backslash (rare in stored text) is read byte by byte,
  // which tells escaped quotes apart.
  for (; end_ - p >= 64 && !c.done; p += 64) {
    const Block b(p);
    if (c.escaped || b.Bits('\\') != 0) {
      c.bytes(p, p + 64);
      continue;
    }
    uint64_t inside = PrefixXor(b.Bits('"'));
    if (c.in_string) inside = ~inside;
    const uint64_t opens = b.Bits('{', true) & ~inside;
    const uint64_t brackets = opens | (b.Bits('}', true) & ~inside);
    // The commas that count where the depth is 0: not followed by another
    // comma, nor last in the text.
    const uint64_t commas = b.Bits(',') & ~inside;
    const uint64_t last_stops = end_ - p == 64 || p[64] == ',' ? uint64_t{1} << 63 : 0;
    const uint64_t counted = commas & ~(commas >> 1) & ~(commas & last_stops);
    // From bracket to bracket: the commas before each count when the
    // depth is 0 there.
    for (uint64_t ahead = ~uint64_t{0};;) {
      const uint64_t next = brackets & ahead;
      const uint64_t bit = next & (0 - next);
      if (c.depth == 0) {
        const size_t n = static_cast<size_t>(__builtin_popcountll(counted & ahead & (bit - 1)));
        if (n != 0 && (c.items += n) >= limit) {
          c.items = limit;
          c.done = true;
          break;
        }
      }
      if (bit == 0) break;
      if ((opens & bit) != 0) {
        ++c.depth;
      } else if (c.depth == 0) {
        c.done = true;  // the list's own closing bracket
        break;
      } else {
        --c.depth;
      }
      ahead = ~((bit << 1) - 1);
    }
    c.in_string = (inside >> 63) != 0;
  }
#endif
  c.bytes(p, end_);
  return c.items;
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
  // Summed while passing over them: exact up to 19 digits, which every
  // time and count in a record has.
  uint64_t magnitude = 0;
  if (*p_ == '0') {
    ++p_;
  } else {
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') magnitude = magnitude * 10 + static_cast<uint64_t>(*p_++ - '0');
  }
  constexpr std::ptrdiff_t kExactDigits = 19;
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
    bool exact = p_ - digits <= kExactDigits;
    if (!exact) {
      auto [ptr, ec] = std::from_chars(digits, p_, magnitude);
      exact = ec == std::errc() && ptr == p_;
    }
    if (exact) {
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
