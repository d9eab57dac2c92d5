// The JSON reader: one pass over the text straight into a Value tree.
//
// Every stored record and wire message comes through here, so the common
// cases are kept cheap: runs of plain string bytes are found sixteen at a
// time, a container's children collect on one shared stack and move into a
// vector of exactly their number, and UTF-8 is checked only where it can
// occur (inside strings; anywhere else a byte above 0x7F is a syntax error).
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "base/json_value.h"
#include "base/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelvo::json {
namespace {

// Bytes that end a run of plain string bytes: the quote, the backslash,
// controls (refused unescaped) and everything above 0x7F (checked as UTF-8).
constexpr bool EndsPlainRun(uint8_t c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

struct PlainRunTable {
  bool ends[256];
  constexpr PlainRunTable() : ends() {
    for (int i = 0; i < 256; ++i) ends[i] = EndsPlainRun(static_cast<uint8_t>(i));
  }
};
constexpr PlainRunTable kPlain;

// The first byte at or after p that ends a plain run, or end.
const char* SkipPlain(const char* p, const char* end) {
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

class Parser {
 public:
  explicit Parser(std::string_view text) : p_(text.data()), begin_(text.data()), end_(text.data() + text.size()) {}

  Result<Value> Run() {
    // A UTF-8 byte order mark at the very start is skipped.
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    Value root;
    if (!value(root, 0)) return Fail(Error::New("json: " + error_));
    skipSpace();
    if (p_ != end_) return Fail(Error::New("json: " + where("unexpected text after the value")));
    return root;
  }

 private:
  bool fail(std::string_view what) {
    if (error_.empty()) error_ = where(what);
    return false;
  }
  std::string where(std::string_view what) const {
    return std::string(what) + " at byte " + std::to_string(p_ - begin_);
  }

  void skipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return fail("invalid literal");
    }
    p_ += word.size();
    return true;
  }

  bool value(Value& out, int depth) {
    skipSpace();
    if (p_ == end_) return fail("unexpected end of text");
    switch (*p_) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = Value(std::move(s));
        return true;
      }
      case 'n':
        if (!literal("null")) return false;
        out = Value();
        return true;
      case 't':
        if (!literal("true")) return false;
        out = Value(true);
        return true;
      case 'f':
        if (!literal("false")) return false;
        out = Value(false);
        return true;
      default: return number(out);
    }
  }

  // Reads a value into the slot on a children's stack that slot() finds.
  // Scalars are read in place; a container is read aside first, since its
  // own children grow the stacks and may move the slot.
  template <class SlotFn>
  bool valueInto(SlotFn slot, int depth) {
    skipSpace();
    if (p_ < end_ && (*p_ == '{' || *p_ == '[')) {
      Value v;
      if (!value(v, depth)) return false;
      slot() = std::move(v);
      return true;
    }
    return value(slot(), depth);
  }

  // Reads an object or array whose opening bracket is at p_: each child is
  // read by readChild(i) into stack[i], and the children then move into a
  // vector of exactly their number.
  template <class Child, class ReadChild>
  bool container(Value& out, int depth, std::vector<Child>& stack, char close, ReadChild readChild) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    ++p_;
    const size_t mark = stack.size();
    skipSpace();
    if (p_ < end_ && *p_ == close) {
      ++p_;
      out = Value(std::vector<Child>{});
      return true;
    }
    for (;;) {
      stack.emplace_back();
      if (!readChild(stack.size() - 1)) return false;
      skipSpace();
      if (p_ == end_) return fail("unexpected end of text");
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != close) return fail(close == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
      ++p_;
      break;
    }
    std::vector<Child> children(std::make_move_iterator(stack.begin() + static_cast<ptrdiff_t>(mark)),
                                std::make_move_iterator(stack.end()));
    stack.resize(mark);
    out = Value(std::move(children));
    return true;
  }

  bool object(Value& out, int depth) {
    // members_ may move while a value is read: members are addressed by index.
    return container(out, depth, members_, '}', [&](size_t at) {
      skipSpace();
      if (p_ == end_ || *p_ != '"') return fail("expected a member name");
      std::string name;
      if (!string(name)) return false;
      members_[at].name = std::move(name);
      skipSpace();
      if (p_ == end_ || *p_ != ':') return fail("expected ':'");
      ++p_;
      return valueInto([&]() -> Value& { return members_[at].value; }, depth);
    });
  }

  bool array(Value& out, int depth) {
    return container(out, depth, items_, ']',
                     [&](size_t at) { return valueInto([&]() -> Value& { return items_[at]; }, depth); });
  }

  // Reads a string whose opening quote is at p_. Most strings are copied
  // whole once their end is found; only escapes and invalid UTF-8 make the
  // text differ from the document, and those switch to copying piece by
  // piece.
  bool string(std::string& out) {
    const char* start = ++p_;
    for (;;) {
      p_ = SkipPlain(p_, end_);
      if (p_ == end_) return fail("unterminated string");
      const uint8_t c = static_cast<uint8_t>(*p_);
      if (c == '"') {
        out.assign(start, p_);
        ++p_;
        return true;
      }
      if (c < 0x80 || !skipValidUtf8()) break;
    }
    out.assign(start, p_);
    return stringRest(out);
  }

  // Skips the valid UTF-8 sequences at p_ (whose first byte is above 0x7F);
  // false when it stops at an invalid one.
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

  // The rest of a string from p_, appended to out piece by piece.
  bool stringRest(std::string& out) {
    for (;;) {
      const char* run = p_;
      p_ = SkipPlain(p_, end_);
      out.append(run, p_);
      if (p_ == end_) return fail("unterminated string");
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
        return fail("control character in string");
      }
    }
  }

  bool hex4(unsigned& out) {
    if (end_ - p_ < 4) return fail("truncated \\u escape");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      int d = HexDigit(p_[i]);
      if (d < 0) return fail("bad \\u escape");
      out = out << 4 | static_cast<unsigned>(d);
    }
    p_ += 4;
    return true;
  }

  // Decodes the escape whose backslash is at p_.
  bool escape(std::string& out) {
    ++p_;
    if (p_ == end_) return fail("unterminated string");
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
      default: --p_; return fail("bad escape");
    }
    unsigned cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("low surrogate without a high one");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      unsigned low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail("high surrogate without a low one");
      p_ += 2;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("high surrogate without a low one");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(out, cp);
    return true;
  }

  // Integers that fit int64 read as signed, larger non-negative ones that
  // fit uint64 as unsigned, and all others as floats that keep their text.
  bool number(Value& out) {
    const char* start = p_;
    bool negative = false;
    if (*p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return fail(negative ? "bad number" : "unexpected character");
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
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return fail("bad number");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return fail("bad number");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (integral) {
      uint64_t magnitude = 0;
      auto [ptr, ec] = std::from_chars(digits, p_, magnitude);
      if (ec == std::errc() && ptr == p_) {
        if (!negative) {
          out = magnitude <= static_cast<uint64_t>(INT64_MAX) ? Value(static_cast<int64_t>(magnitude))
                                                               : Value(magnitude);
          return true;
        }
        if (magnitude <= static_cast<uint64_t>(INT64_MAX) + 1) {
          out = Value(static_cast<int64_t>(0 - magnitude));
          return true;
        }
      }
    }
    std::string text(start, p_);
    double v = ParseDouble(text);
    if (!std::isfinite(v)) return fail("number out of range");
    out = Value(Value::Float{v, std::move(text)});
    return true;
  }

  const char* p_;
  const char* const begin_;
  const char* const end_;
  std::string error_;
  // Children of the containers being read, innermost last.
  std::vector<Member> members_;
  std::vector<Value> items_;
};

}  // namespace

Result<Value> Parse(std::string_view text) { return Parser(text).Run(); }

}  // namespace zelvo::json
