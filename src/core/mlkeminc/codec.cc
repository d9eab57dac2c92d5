#include "core/mlkeminc/codec.h"

namespace zelvo::core::mlkeminc {
namespace {

// Compress_d(x) = round(2^d·x / q) mod 2^d. For odd q the rounding equals
// floor((2^d·x + 1664) / q), and the division by q is a multiplication by
// ceil(2^35 / q) and a shift, exact for every numerator below 2^22.
constexpr uint64_t kDivShift = 35;
constexpr uint64_t kDivMagic = ((uint64_t{1} << kDivShift) + kQ - 1) / kQ;

template <int D>
constexpr uint32_t compress(uint32_t x) {
  const uint64_t numerator = (uint64_t{x} << D) + (kQ - 1) / 2;
  return static_cast<uint32_t>((numerator * kDivMagic) >> kDivShift) & ((1u << D) - 1);
}

// Decompress_d(y) = round(q·y / 2^d).
template <int D>
constexpr FieldElement decompress(uint32_t y) {
  return static_cast<FieldElement>((y * kQ + (1u << (D - 1))) >> D);
}

// Checks both against the definitions, with exact rational rounding, for
// every input.
template <int D>
constexpr bool matchesDefinition() {
  for (uint32_t x = 0; x < kQ; ++x) {
    // round(2^d·x / q) = floor((2^(d+1)·x + q) / 2q)
    uint32_t want = static_cast<uint32_t>((((uint64_t{x} << (D + 1)) + kQ) / (2 * kQ)) % (1u << D));
    if (compress<D>(x) != want) return false;
  }
  for (uint32_t y = 0; y < (1u << D); ++y) {
    uint32_t want = (2 * y * kQ + (1u << D)) / (1u << (D + 1));
    if (decompress<D>(y) != want) return false;
  }
  return true;
}
static_assert(matchesDefinition<1>() && matchesDefinition<4>() && matchesDefinition<10>());
static_assert(decompress<1>(1) == 1665);

}  // namespace

void polyByteEncode(const NttElement& f, std::span<uint8_t, kPolyBytes> out) {
  for (int i = 0; i < kN / 2; ++i) {
    const uint32_t a = f.c[2 * i], b = f.c[2 * i + 1];
    out[3 * i] = static_cast<uint8_t>(a);
    out[3 * i + 1] = static_cast<uint8_t>((a >> 8) | (b << 4));
    out[3 * i + 2] = static_cast<uint8_t>(b >> 4);
  }
}

bool polyByteDecode(std::span<const uint8_t, kPolyBytes> in, NttElement& out) {
  uint32_t tooBig = 0;
  for (int i = 0; i < kN / 2; ++i) {
    const uint32_t b0 = in[3 * i], b1 = in[3 * i + 1], b2 = in[3 * i + 2];
    const uint32_t a = b0 | ((b1 & 0x0F) << 8);
    const uint32_t b = (b1 >> 4) | (b2 << 4);
    // (q - 1 - v) wraps to a value with the top bit set exactly when v ≥ q.
    tooBig |= ((kQ - 1 - a) | (kQ - 1 - b)) >> 31;
    out.c[2 * i] = static_cast<FieldElement>(a);
    out.c[2 * i + 1] = static_cast<FieldElement>(b);
  }
  return tooBig == 0;
}

void ringCompressAndEncode1(const RingElement& f, std::span<uint8_t, kMessageBytes> out) {
  for (int i = 0; i < kN / 8; ++i) {
    uint32_t byte = 0;
    for (int j = 0; j < 8; ++j) byte |= compress<1>(f.c[8 * i + j]) << j;
    out[i] = static_cast<uint8_t>(byte);
  }
}

void ringCompressAndEncode4(const RingElement& f, std::span<uint8_t, kPoly4Bytes> out) {
  for (int i = 0; i < kN / 2; ++i) {
    out[i] = static_cast<uint8_t>(compress<4>(f.c[2 * i]) | (compress<4>(f.c[2 * i + 1]) << 4));
  }
}

void ringCompressAndEncode10(const RingElement& f, std::span<uint8_t, kPoly10Bytes> out) {
  for (int i = 0; i < kN / 4; ++i) {
    uint64_t bits = 0;  // four 10-bit values, five bytes
    for (int j = 0; j < 4; ++j) bits |= uint64_t{compress<10>(f.c[4 * i + j])} << (10 * j);
    for (int j = 0; j < 5; ++j) out[5 * i + j] = static_cast<uint8_t>(bits >> (8 * j));
  }
}

RingElement ringDecodeAndDecompress1(std::span<const uint8_t, kMessageBytes> in) {
  RingElement f;
  for (int i = 0; i < kN; ++i) f.c[i] = decompress<1>((in[i / 8] >> (i % 8)) & 1);
  return f;
}

RingElement ringDecodeAndDecompress4(std::span<const uint8_t, kPoly4Bytes> in) {
  RingElement f;
  for (int i = 0; i < kN / 2; ++i) {
    f.c[2 * i] = decompress<4>(in[i] & 0x0F);
    f.c[2 * i + 1] = decompress<4>(in[i] >> 4);
  }
  return f;
}

RingElement ringDecodeAndDecompress10(std::span<const uint8_t, kPoly10Bytes> in) {
  RingElement f;
  for (int i = 0; i < kN / 4; ++i) {
    uint64_t bits = 0;
    for (int j = 0; j < 5; ++j) bits |= uint64_t{in[5 * i + j]} << (8 * j);
    for (int j = 0; j < 4; ++j) f.c[4 * i + j] = decompress<10>((bits >> (10 * j)) & 0x3FF);
  }
  return f;
}

}  // namespace zelvo::core::mlkeminc
