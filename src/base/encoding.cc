#include "base/encoding.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zelvo {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using DecodeTable = std::array<int8_t, 256>;

constexpr DecodeTable MakeDecodeTable(const char* alphabet) {
  DecodeTable t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}

// The 6 bits of a character already moved to their place in a group of
// four (bits 18-23 for the first, 0-5 for the last), or kNotBase64 for a
// character outside the alphabet: a group's four entries ORed together are
// its 24 bits, and any stray character shows in the top byte.
constexpr uint32_t kNotBase64 = 0xFF000000;
struct PlacedTable {
  std::array<std::array<uint32_t, 256>, 4> at{};
  constexpr explicit PlacedTable(const DecodeTable& t) {
    for (int k = 0; k < 4; ++k) {
      for (int c = 0; c < 256; ++c) {
        at[k][c] = t[c] < 0 ? kNotBase64 : static_cast<uint32_t>(t[c]) << (18 - 6 * k);
      }
    }
  }
  uint32_t Group(const uint8_t* in) const { return at[0][in[0]] | at[1][in[1]] | at[2][in[2]] | at[3][in[3]]; }
};
// Every 12-bit group as its two characters, so that three bytes take two
// lookups: record files are mostly base64 (envelopes, keys), megabytes of it.
struct PairTable {
  std::array<char, 2 * 4096> v{};
  constexpr explicit PairTable(const char* alphabet) {
    for (size_t i = 0; i < 4096; ++i) {
      v[2 * i] = alphabet[i >> 6];
      v[2 * i + 1] = alphabet[i & 63];
    }
  }
};
// An alphabet with the tables made from it, once, at compile time.
struct Alphabet {
  const char* chars;
  DecodeTable decode;
  PlacedTable placed;
  PairTable pairs;
  constexpr explicit Alphabet(const char* a) : chars(a), decode(MakeDecodeTable(a)), placed(decode), pairs(a) {}
};
constexpr Alphabet kStd(kStdAlphabet);
constexpr Alphabet kUrl(kUrlAlphabet);

void AppendEncoded(std::string& out, ByteView b, const Alphabet& a, bool pad) {
  const size_t start = out.size();
  const size_t full = b.size() / 3, rest = b.size() % 3;
  const size_t len = full * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1);
  // Every character is written below: the new room is not zeroed first.
  // The size is given back as computed, not as passed in: g++ 12's library
  // passes the grown capacity there when the string had to grow.
  out.resize_and_overwrite(start + len, [&](char* text, size_t) {
    char* o = text + start;
    const uint8_t* in = b.data();
    for (size_t i = 0; i < full; ++i, in += 3, o += 4) {
      const uint32_t v = static_cast<uint32_t>(in[0]) << 16 | static_cast<uint32_t>(in[1]) << 8 | in[2];
      std::memcpy(o, &a.pairs.v[2 * (v >> 12)], 2);
      std::memcpy(o + 2, &a.pairs.v[2 * (v & 4095)], 2);
    }
    if (rest == 0) return start + len;
    const uint32_t v = static_cast<uint32_t>(in[0]) << 16 | (rest == 2 ? static_cast<uint32_t>(in[1]) << 8 : 0);
    o[0] = a.chars[v >> 18];
    o[1] = a.chars[(v >> 12) & 63];
    if (rest == 2) {
      o[2] = a.chars[(v >> 6) & 63];
      if (pad) o[3] = '=';
    } else if (pad) {
      o[2] = '=';
      o[3] = '=';
    }
    return start + len;
  });
}

// The bytes unpadded text (padding already removed by the caller) decodes
// to: three for each whole group of four characters, then one or two for a
// tail of two or three.
Result<size_t> DecodedLength(std::string_view s) {
  const size_t tail = s.size() % 4;
  if (tail == 1) return Fail(Error::New("base64: bad length"));
  return s.size() / 4 * 3 + (tail == 0 ? 0 : tail - 1);
}

// The text without its padding: standard text must be padded to whole
// groups of four.
Result<std::string_view> Unpadded(std::string_view s) {
  if (s.size() % 4 != 0) return Fail(Error::New("base64: bad length"));
  size_t pad = 0;
  while (pad < 2 && s.size() > pad && s[s.size() - 1 - pad] == '=') ++pad;
  return s.substr(0, s.size() - pad);
}

#if defined(__x86_64__)
// The bytes of `c` from `first` to `last`, compared as signed: those above
// 0x7F fall in no range.
__attribute__((target("avx2"))) __m256i InRange(__m256i c, char first, char last) {
  return _mm256_and_si256(_mm256_cmpgt_epi8(c, _mm256_set1_epi8(static_cast<char>(first - 1))),
                          _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(last + 1)), c));
}

// The amount that takes a class's characters to their values, where `in_class`.
__attribute__((target("avx2"))) __m256i Offset(__m256i in_class, int value_minus_char) {
  return _mm256_and_si256(in_class, _mm256_set1_epi8(static_cast<char>(value_minus_char)));
}

// Decodes whole blocks of 32 characters to 24 bytes each with AVX2: each
// character is classed by range (capitals, small letters, digits, and the
// alphabet's two symbols `c62` and `c63`), its class's offset takes it to
// its 6-bit value, and the values are packed to bytes. Returns how many
// blocks it decoded: it stops before the first block that holds a character
// outside the alphabet, for the plain loop to refuse.
__attribute__((target("avx2"))) size_t DecodeBlocksAvx2(const uint8_t* in, size_t blocks, uint8_t* out, char c62,
                                                         char c63) {
  // In each 32-bit lane, the 24 bits of a group are its bytes 2, 1, 0.
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  for (size_t b = 0; b < blocks; ++b, in += 32, out += 24) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i capital = InRange(c, 'A', 'Z'), small = InRange(c, 'a', 'z'), digit = InRange(c, '0', '9');
    const __m256i is62 = _mm256_cmpeq_epi8(c, _mm256_set1_epi8(c62));
    const __m256i is63 = _mm256_cmpeq_epi8(c, _mm256_set1_epi8(c63));
    const __m256i known =
        _mm256_or_si256(_mm256_or_si256(capital, small), _mm256_or_si256(digit, _mm256_or_si256(is62, is63)));
    if (_mm256_movemask_epi8(known) != -1) return b;
    const __m256i shift = _mm256_or_si256(
        _mm256_or_si256(Offset(capital, -'A'), Offset(small, 26 - 'a')),
        _mm256_or_si256(Offset(digit, 52 - '0'), _mm256_or_si256(Offset(is62, 62 - c62), Offset(is63, 63 - c63))));
    const __m256i values = _mm256_add_epi8(c, shift);
    // Pairs of values to 12 bits (first × 64 + second), pairs of those to
    // 24 bits (first × 4096 + second), then the bytes in output order.
    const __m256i twelve = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i twenty_four = _mm256_madd_epi16(twelve, _mm256_set1_epi32(0x00011000));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(twenty_four, order), together);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
  }
  return blocks;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// Decodes unpadded text into `out`, which holds exactly DecodedLength(s)
// bytes.
Status Decode(std::string_view s, std::span<uint8_t> out, const Alphabet& a, Base64Mode mode) {
  const size_t groups = s.size() / 4, tail = s.size() % 4;
  const auto* in = reinterpret_cast<const uint8_t*>(s.data());
  uint8_t* o = out.data();
  size_t g = 0;
#if defined(__x86_64__)
  // Record files are mostly base64 (keys, envelopes): long texts go 32
  // characters at a time where the processor can.
  if (groups >= 8 && HasAvx2()) {
    const size_t blocks = DecodeBlocksAvx2(in, groups / 8, o, a.chars[62], a.chars[63]);
    g = 8 * blocks;
    in += 32 * blocks;
    o += 24 * blocks;
  }
#endif
  // Two groups to six bytes at a time, stored as one 8-byte word while the
  // two bytes past them still fall inside the output (the next groups
  // overwrite them); the last groups one by one.
  for (; g + 3 <= groups; g += 2, in += 8, o += 6) {
    const uint32_t v = a.placed.Group(in), w = a.placed.Group(in + 4);
    if ((v | w) & kNotBase64) return Fail(Error::New("base64: illegal character"));
    const uint64_t six = (static_cast<uint64_t>(v) << 24 | w) << 16;
    const uint64_t word = std::endian::native == std::endian::big ? six : std::byteswap(six);
    std::memcpy(o, &word, 8);
  }
  for (; g < groups; ++g, in += 4, o += 3) {
    const uint32_t v = a.placed.Group(in);
    if (v & kNotBase64) return Fail(Error::New("base64: illegal character"));
    o[0] = static_cast<uint8_t>(v >> 16);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v);
  }
  if (tail == 0) return {};
  uint32_t acc = 0;
  for (size_t k = 0; k < tail; ++k) {
    const int v = a.decode[in[k]];
    if (v < 0) return Fail(Error::New("base64: illegal character"));
    acc = acc << 6 | static_cast<uint32_t>(v);
  }
  // Two characters carry one byte and 4 spare bits, three carry two bytes
  // and 2 spare bits.
  const int spare = tail == 2 ? 4 : 2;
  if (tail == 2) {
    o[0] = static_cast<uint8_t>(acc >> 4);
  } else {
    o[0] = static_cast<uint8_t>(acc >> 10);
    o[1] = static_cast<uint8_t>(acc >> 2);
  }
  if (mode == Base64Mode::kStrict && (acc & ((1u << spare) - 1)) != 0) {
    return Fail(Error::New("base64: non-zero trailing bits"));
  }
  return {};
}

// Decodes unpadded text to a new buffer.
Result<Bytes> DecodeNew(std::string_view s, const Alphabet& a, Base64Mode mode) {
  Result<size_t> length = DecodedLength(s);
  if (!length) return Fail(length.error());
  Bytes out(*length);
  if (Status st = Decode(s, out, a, mode); !st) return Fail(st.error());
  return out;
}

}  // namespace

std::string Hex(ByteView b) {
  std::string out(b.size() * 2, '\0');
  for (size_t i = 0; i < b.size(); ++i) {
    out[2 * i] = kHexDigits[b[i] >> 4];
    out[2 * i + 1] = kHexDigits[b[i] & 15];
  }
  return out;
}

Result<Bytes> Unhex(std::string_view s) {
  if (s.size() % 2 != 0) return Fail(Error::New("hex: odd length"));
  Bytes out(s.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = HexValue(s[2 * i]), lo = HexValue(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return Fail(Error::New("hex: invalid digit"));
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

void AppendBase64(std::string& out, ByteView b) { AppendEncoded(out, b, kStd, true); }
void AppendBase64Url(std::string& out, ByteView b) { AppendEncoded(out, b, kUrl, false); }

std::string Base64(ByteView b) {
  std::string out;
  AppendBase64(out, b);
  return out;
}

std::string Base64Url(ByteView b) {
  std::string out;
  AppendBase64Url(out, b);
  return out;
}

Result<Bytes> Unbase64(std::string_view s, Base64Mode mode) {
  Result<std::string_view> text = Unpadded(s);
  if (!text) return Fail(text.error());
  return DecodeNew(*text, kStd, mode);
}

Result<Bytes> Unbase64Url(std::string_view s, Base64Mode mode) { return DecodeNew(s, kUrl, mode); }

Result<size_t> Unbase64Length(std::string_view s) {
  Result<std::string_view> text = Unpadded(s);
  if (!text) return Fail(text.error());
  return DecodedLength(*text);
}

Result<size_t> Unbase64UrlLength(std::string_view s) { return DecodedLength(s); }

Status Unbase64Into(std::string_view s, std::span<uint8_t> out, Base64Mode mode) {
  Result<std::string_view> text = Unpadded(s);
  if (!text) return Fail(text.error());
  Result<size_t> length = DecodedLength(*text);
  if (!length) return Fail(length.error());
  if (*length != out.size()) return Fail(Error::New("base64: the text decodes to another length"));
  return Decode(*text, out, kStd, mode);
}

Status Unbase64UrlInto(std::string_view s, std::span<uint8_t> out, Base64Mode mode) {
  Result<size_t> length = DecodedLength(s);
  if (!length) return Fail(length.error());
  if (*length != out.size()) return Fail(Error::New("base64: the text decodes to another length"));
  return Decode(s, out, kUrl, mode);
}

}  // namespace zelvo
