/*
 * Builds JSON text by appending to one string, with a single flag deciding where commas go. Values
 * and keys first call separate(), which writes a comma if the flag is set and then sets it; Key
 * clears it again so that the value after the colon gets none. Nothing checks that the calls pair
 * up, so the caller must keep begin and end, key and value in order. Strings are copied in runs,
 * broken only where something must be escaped.
 */
#include "base/json_writer.h"

#include <charconv>

#include "base/encoding.h"
#include "base/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelvo::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that always take the slow path: controls, quote, backslash, the three
// HTML-sensitive characters, and every non-ASCII byte (checked as UTF-8).
constexpr bool NeedsCare(uint8_t c) {
  return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80;
}

struct CareTable {
  bool v[256];
  constexpr CareTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = NeedsCare(static_cast<uint8_t>(i));
  }
};
constexpr CareTable kCare;

// The first byte at or after i that needs care, or s.size().
size_t SkipCareless(std::string_view s, size_t i) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&');
  const __m128i below_space = _mm_set1_epi8(0x20);
  // i is at most s.size(), so the unsigned difference cannot wrap. The last 15 bytes or fewer are
  // left to the table loop, which keeps the load inside the string.
  while (s.size() - i >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // Signed compare: bytes >= 0x80 are negative and so count as "below".
    __m128i care = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt))),
        _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmplt_epi8(v, below_space)));
    int mask = _mm_movemask_epi8(care);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  while (i < s.size() && !kCare.v[static_cast<uint8_t>(s[i])]) ++i;
  return i;
}

void AppendUnicodeEscape(std::string& out, unsigned cp) {
  char buf[6] = {'\\', 'u', kHex[(cp >> 12) & 15], kHex[(cp >> 8) & 15], kHex[(cp >> 4) & 15],
                 kHex[cp & 15]};
  out.append(buf, 6);
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = 0;
  while (i < s.size()) {
    i = SkipCareless(s, i);
    if (i == s.size()) break;
    uint8_t c = static_cast<uint8_t>(s[i]);
    // Two-byte sequences end at U+07FF, so none can be U+2028 or U+2029 and they stay in the
    // pending run. 0xC0 and 0xC1 are left out because they start only overlong forms.
    if (c >= 0xC2 && c <= 0xDF && i + 1 < s.size() &&
        (static_cast<uint8_t>(s[i + 1]) & 0xC0) == 0x80) {
      // The common two-byte letters (Cyrillic, accented Latin), taken a word
      // at a time.
      do {
        i += 2;
        c = i < s.size() ? static_cast<uint8_t>(s[i]) : 0;
      } while (c >= 0xC2 && c <= 0xDF && i + 1 < s.size() && (static_cast<uint8_t>(s[i + 1]) & 0xC0) == 0x80);
      continue;
    }
    if (c >= 0x80) {
      Utf8Rune r = DecodeUtf8(s.substr(i));
      if (r.valid && r.code_point != 0x2028 && r.code_point != 0x2029) {
        i += r.size;
        continue;
      }
      out.append(s.data() + run, i - run);
      if (r.valid) {
        AppendUnicodeEscape(out, r.code_point);
        i += r.size;
      } else {
        out += "\\ufffd";
        i += 1;
      }
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: AppendUnicodeEscape(out, c); break;
    }
    // The escaped byte is already written in its new form, so the next run starts after it.
    run = ++i;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void Writer::Key(std::string_view name) {
  separate();
  AppendQuoted(out_, name);
  out_ += ':';
  need_comma_ = false;
}

void Writer::String(std::string_view s) {
  separate();
  AppendQuoted(out_, s);
}

void Writer::Base64(ByteView b, bool url) {
  separate();
  out_ += '"';
  if (url) {
    AppendBase64Url(out_, b);
  } else {
    AppendBase64(out_, b);
  }
  out_ += '"';
}

void Writer::Int(int64_t v) {
  separate();
  // The longest int64, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out_.append(buf, end);
}

void Writer::Uint(uint64_t v) {
  separate();
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out_.append(buf, end);
}

void Writer::Bool(bool v) {
  separate();
  out_ += v ? "true" : "false";
}

void Writer::Null() {
  separate();
  out_ += "null";
}

void Writer::Raw(std::string_view json) {
  separate();
  out_ += json;
}

}  // namespace zelvo::json
