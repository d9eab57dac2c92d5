/*
 * Converts polynomials to and from the fixed-size byte strings used in public keys, signatures and
 * challenge hashing. Coefficients are handled in groups that end on a byte boundary, so no
 * leftover bits carry between iterations. The packers trust their callers on ranges; only
 * UnpackHints can reject its input.
 */
#include "crypto/mldsa65_encoding.h"

#include <cstring>

namespace zelvo::crypto::mldsa {

void PackT1(std::span<uint8_t, kT1PackedBytes> out, const Poly& t1) {
  for (size_t i = 0, pos = 0; i < kN; i += 4, pos += 5) {
    const uint32_t a = t1.c[i], b = t1.c[i + 1], c = t1.c[i + 2], d = t1.c[i + 3];
    out[pos] = static_cast<uint8_t>(a);
    // The casts drop bits that belong to the next byte: a = 0x3FF, b = 1 gives bytes 0xFF, 0x07.
    out[pos + 1] = static_cast<uint8_t>((a >> 8) | (b << 2));
    out[pos + 2] = static_cast<uint8_t>((b >> 6) | (c << 4));
    out[pos + 3] = static_cast<uint8_t>((c >> 4) | (d << 6));
    out[pos + 4] = static_cast<uint8_t>(d >> 2);
  }
}

void UnpackT1(Poly& t1, std::span<const uint8_t, kT1PackedBytes> in) {
  for (size_t i = 0, pos = 0; i < kN; i += 4, pos += 5) {
    const uint32_t b0 = in[pos], b1 = in[pos + 1], b2 = in[pos + 2], b3 = in[pos + 3], b4 = in[pos + 4];
    t1.c[i] = static_cast<int32_t>((b0 | (b1 << 8)) & 0x3FF);
    t1.c[i + 1] = static_cast<int32_t>(((b1 >> 2) | (b2 << 6)) & 0x3FF);
    t1.c[i + 2] = static_cast<int32_t>(((b2 >> 4) | (b3 << 4)) & 0x3FF);
    // No mask is needed: two bits plus eight shifted bits cannot exceed 1023.
    t1.c[i + 3] = static_cast<int32_t>((b3 >> 6) | (b4 << 2));
  }
}

void PackZ(std::span<uint8_t, kZPackedBytes> out, const Poly& z) {
  for (size_t i = 0, pos = 0; i < kN; i += 2, pos += 5) {
    // Never negative in range: z = gamma1 gives 0 and z = -gamma1 + 1 gives 2^20 - 1, the largest
    // value that leaves b's bits alone.
    const uint32_t a = static_cast<uint32_t>(kGamma1 - z.c[i]);
    const uint32_t b = static_cast<uint32_t>(kGamma1 - z.c[i + 1]);
    out[pos] = static_cast<uint8_t>(a);
    out[pos + 1] = static_cast<uint8_t>(a >> 8);
    out[pos + 2] = static_cast<uint8_t>((a >> 16) | (b << 4));
    out[pos + 3] = static_cast<uint8_t>(b >> 4);
    out[pos + 4] = static_cast<uint8_t>(b >> 12);
  }
}

void UnpackZ(Poly& z, std::span<const uint8_t, kZPackedBytes> in) {
  for (size_t i = 0, pos = 0; i < kN; i += 2, pos += 5) {
    // The middle byte is shared: its low nibble tops a, its high nibble starts b.
    const uint32_t a = in[pos] | (in[pos + 1] << 8) | ((in[pos + 2] & 0x0F) << 16);
    const uint32_t b = (in[pos + 2] >> 4) | (in[pos + 3] << 4) | (in[pos + 4] << 12);
    z.c[i] = kGamma1 - static_cast<int32_t>(a);
    z.c[i + 1] = kGamma1 - static_cast<int32_t>(b);
  }
}

void PackW1(std::span<uint8_t, kW1PackedBytes> out, const Poly& w1) {
  for (size_t i = 0; i < kW1PackedBytes; ++i) {
    out[i] = static_cast<uint8_t>(w1.c[2 * i] | (w1.c[2 * i + 1] << 4));
  }
}

void PackHints(std::span<uint8_t, kHintBytes> out, const PolyVec<kK>& h) {
  std::memset(out.data(), 0, out.size());
  size_t index = 0;
  for (size_t i = 0; i < kK; ++i) {
    for (size_t j = 0; j < kN; ++j) {
      // index runs on across polynomials: ones at 3 and 7, then at 5, store 3, 7, 5 with counts 2,
      // 3, 3, 3, 3, 3.
      if (h[i].c[j] != 0) out[index++] = static_cast<uint8_t>(j);
    }
    out[kOmega + i] = static_cast<uint8_t>(index);
  }
}

// On false, h may be partly filled.
bool UnpackHints(PolyVec<kK>& h, std::span<const uint8_t, kHintBytes> in) {
  for (Poly& p : h) std::memset(p.c, 0, sizeof p.c);
  size_t index = 0;
  for (size_t i = 0; i < kK; ++i) {
    const size_t end = in[kOmega + i];
    // Checked before the loop, so position reads stay clear of the count bytes; end == index means
    // no ones.
    if (end < index || end > kOmega) return false;
    const size_t first = index;
    for (; index < end; ++index) {
      // Strictly increasing positions make the encoding unique.
      if (index > first && in[index - 1] >= in[index]) return false;
      // A byte is at most 255, so it always indexes within the polynomial.
      h[i].c[in[index]] = 1;
    }
  }
  for (; index < kOmega; ++index) {
    if (in[index] != 0) return false;
  }
  return true;
}

}  // namespace zelvo::crypto::mldsa
