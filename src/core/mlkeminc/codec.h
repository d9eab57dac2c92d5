// Byte forms of polynomials: the 12-bit encoding of keys and the compressed
// encodings of ciphertexts and messages (ByteEncode_d ∘ Compress_d and
// Decompress_d ∘ ByteDecode_d for d = 1, 4, 10). Bits are packed least
// significant first. Compression multiplies and shifts instead of dividing,
// so its time does not depend on the coefficients. Internal to the package.
#pragma once

#include <cstdint>
#include <span>

#include "core/mlkeminc/ring.h"
#include "core/mlkeminc/sizes.h"

namespace zelvo::core::mlkeminc {

inline constexpr size_t kPolyBytes = 384;   // 256 coefficients of 12 bits
inline constexpr size_t kPoly10Bytes = 320;
inline constexpr size_t kPoly4Bytes = 128;

void polyByteEncode(const NttElement& f, std::span<uint8_t, kPolyBytes> out);
// False when a 12-bit value is above 3328 (then `out` holds garbage); the
// check runs over every value, so the time says nothing about where.
bool polyByteDecode(std::span<const uint8_t, kPolyBytes> in, NttElement& out);

void ringCompressAndEncode1(const RingElement& f, std::span<uint8_t, kMessageBytes> out);
void ringCompressAndEncode4(const RingElement& f, std::span<uint8_t, kPoly4Bytes> out);
void ringCompressAndEncode10(const RingElement& f, std::span<uint8_t, kPoly10Bytes> out);

// Decompress1 maps a bit 1 to 1665 and 0 to 0.
RingElement ringDecodeAndDecompress1(std::span<const uint8_t, kMessageBytes> in);
RingElement ringDecodeAndDecompress4(std::span<const uint8_t, kPoly4Bytes> in);
RingElement ringDecodeAndDecompress10(std::span<const uint8_t, kPoly10Bytes> in);

}  // namespace zelvo::core::mlkeminc
