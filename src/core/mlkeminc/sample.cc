#include "core/mlkeminc/sample.h"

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

  NttElement out;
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
    if (d1 < kQ) out.c[n++] = static_cast<FieldElement>(d1);
    if (d2 < kQ && n < kN) out.c[n++] = static_cast<FieldElement>(d2);
  }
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

  // Coefficient i uses bits 4i..4i+3: (b0 + b1) − (b2 + b3). Summing
  // neighbouring bits of a 32-bit word does eight coefficients at once.
  RingElement f;
  for (int w = 0; w < kN / 8; ++w) {
    const uint32_t word = uint32_t{buf[4 * w]} | (uint32_t{buf[4 * w + 1]} << 8) |
                          (uint32_t{buf[4 * w + 2]} << 16) | (uint32_t{buf[4 * w + 3]} << 24);
    const uint32_t pairs = (word & 0x55555555u) + ((word >> 1) & 0x55555555u);
    for (int k = 0; k < 8; ++k) {
      const auto x = static_cast<int32_t>((pairs >> (4 * k)) & 3);
      const auto y = static_cast<int32_t>((pairs >> (4 * k + 2)) & 3);
      const int32_t c = x - y;
      f.c[8 * w + k] = static_cast<FieldElement>(c + ((c >> 31) & kQ));
    }
  }
  SecureWipe(buf, sizeof buf);
  return f;
}

}  // namespace zelvo::core::mlkeminc
