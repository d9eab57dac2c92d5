#include "core/mlkeminc/sample.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/secret.h"
#include "crypto/keccak.h"

namespace zelvo::core::mlkeminc {

// The candidates are read as little-endian words.
static_assert(std::endian::native == std::endian::little);

NttElement sampleNTT(std::span<const uint8_t, kSeedHalfBytes> rho, uint8_t j, uint8_t i) {
  crypto::Shake128 xof;
  xof.Absorb(rho);
  const uint8_t indices[2] = {j, i};
  xof.Absorb(indices);

  // Whole blocks only: three give 336 candidates, enough for 256 accepted
  // ones nearly always; one more block at a time otherwise. A block is 168
  // bytes, a whole number of three-byte pairs.
  constexpr size_t kBlock = crypto::Shake128::kRate;
  uint8_t buf[3 * kBlock + 1];
  buf[3 * kBlock] = 0;  // read, and masked off, by the last four-byte load
  xof.Squeeze(std::span<uint8_t>(buf, 3 * kBlock));
  size_t end = 3 * kBlock;
  size_t pos = 0;

  // Candidates are written unconditionally and kept by advancing the count,
  // which avoids a mispredicted branch per rejection. The count is checked
  // once per eight pairs (24 bytes, which divide a block), so the array has
  // room for the 16 candidates written past the end.
  constexpr size_t kGroup = 24;
  static_assert(kBlock % kGroup == 0);
  FieldElement coeffs[kN + 16];
  int n = 0;
  while (n < kN) {
    if (pos == end) {
      xof.Squeeze(std::span<uint8_t>(buf, kBlock));
      pos = 0;
      end = kBlock;
    }
    for (size_t g = pos; g < pos + kGroup; g += 3) {
      // Three bytes hold two 12-bit candidates, least significant first.
      uint32_t word;
      std::memcpy(&word, buf + g, 4);
      const uint32_t d1 = word & 0xFFF;
      const uint32_t d2 = (word >> 12) & 0xFFF;
      coeffs[n] = static_cast<FieldElement>(d1);
      n += d1 < kQ;
      coeffs[n] = static_cast<FieldElement>(d2);
      n += d2 < kQ;
    }
    pos += kGroup;
  }
  NttElement out;
  std::copy_n(coeffs, kN, out.c.begin());
  return out;
}

NttMatrix expandMatrix(std::span<const uint8_t, kSeedHalfBytes> rho) {
  NttMatrix a;
  for (int i = 0; i < kK; ++i) {
    for (int j = 0; j < kK; ++j) {
      a[i * kK + j] = sampleNTT(rho, static_cast<uint8_t>(j), static_cast<uint8_t>(i));
    }
  }
  return a;
}

RingElement samplePolyCBD(std::span<const uint8_t, kSeedHalfBytes> s, uint8_t b) {
  crypto::Shake256 prf;
  prf.Absorb(s);
  prf.Absorb(std::span<const uint8_t>(&b, 1));
  uint8_t buf[64 * 2];
  prf.Squeeze(buf);

  // Coefficient i uses bits 4i..4i+3 of the output: (b0 + b1) − (b2 + b3),
  // so each byte gives two coefficients.
  RingElement f;
  for (int i = 0; i < kN / 2; ++i) {
    const int byte = buf[i];
    const int pairs = (byte & 0x55) + ((byte >> 1) & 0x55);  // b0+b1, b2+b3, b4+b5, b6+b7
    const auto lo = static_cast<int16_t>((pairs & 3) - ((pairs >> 2) & 3));
    const auto hi = static_cast<int16_t>(((pairs >> 4) & 3) - ((pairs >> 6) & 3));
    f.c[2 * i] = static_cast<FieldElement>(lo + ((lo >> 15) & kQ));
    f.c[2 * i + 1] = static_cast<FieldElement>(hi + ((hi >> 15) & kQ));
  }
  SecureWipe(buf, sizeof buf);
  return f;
}

}  // namespace zelvo::core::mlkeminc
