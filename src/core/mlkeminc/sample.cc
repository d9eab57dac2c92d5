#include "core/mlkeminc/sample.h"

#include <algorithm>

#include "base/secret.h"
#include "crypto/keccak.h"

namespace zelvo::core::mlkeminc {

NttElement sampleNTT(std::span<const uint8_t, kSeedHalfBytes> rho, uint8_t j, uint8_t i) {
  crypto::Shake128 xof;
  xof.Absorb(rho);
  const uint8_t indices[2] = {j, i};
  xof.Absorb(indices);

  // Whole blocks only: three give 336 candidates, enough for 256 accepted
  // ones nearly always; one more block at a time otherwise. A block is 168
  // bytes, a whole number of three-byte pairs.
  constexpr size_t kBlock = crypto::Shake128::kRate;
  uint8_t buf[3 * kBlock];
  xof.Squeeze(buf);
  size_t end = sizeof buf;
  size_t pos = 0;

  // Candidates are written unconditionally and kept by advancing the count,
  // which avoids a mispredicted branch per rejection; two slots of slack
  // take the writes past the end.
  FieldElement coeffs[kN + 2];
  int n = 0;
  while (n < kN) {
    if (pos == end) {
      xof.Squeeze(std::span<uint8_t>(buf, kBlock));
      pos = 0;
      end = kBlock;
    }
    const uint32_t d1 = buf[pos] | ((buf[pos + 1] & 0x0Fu) << 8);
    const uint32_t d2 = (buf[pos + 1] >> 4) | (uint32_t{buf[pos + 2]} << 4);
    pos += 3;
    coeffs[n] = static_cast<FieldElement>(d1);
    n += d1 < kQ;
    coeffs[n] = static_cast<FieldElement>(d2);
    n += d2 < kQ;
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
