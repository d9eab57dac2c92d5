// The rounding steps of ML-DSA-65 on single coefficients: splitting t into
// high and low bits, splitting w for the challenge, and the hints that let a
// verifier recover the high bits. Internal to the ML-DSA-65 implementation.
//
// Inputs are canonical residues in [0, q). Each function is free of
// value-dependent branches: signing applies them to secret values.
#pragma once

#include <cstdint>

#include "crypto/mldsa65_params.h"

namespace zelvo::crypto::mldsa {

// r = r1 * 2^13 + r0 with r0 in (-2^12, 2^12].
inline void Power2Round(int32_t r, int32_t& r1, int32_t& r0) {
  r1 = (r + (1 << (kD - 1)) - 1) >> kD;
  r0 = r - (r1 << kD);
}

// r = r1 * 2 gamma2 + r0 with r0 in (-gamma2, gamma2], except that the top
// value r1 = 16 (where r - r0 = q - 1) wraps to r1 = 0 with r0 lowered by one.
inline void Decompose(int32_t r, int32_t& r1, int32_t& r0) {
  constexpr uint32_t kAlpha = 2 * kGamma2;
  constexpr int32_t kTop = (kQ - 1) / kAlpha;  // 16
  // Rounds r / alpha to the nearest integer, halves downwards; the divisor is
  // a constant, so this is a multiplication, not a variable-time division.
  const int32_t high = static_cast<int32_t>((static_cast<uint32_t>(r) + kGamma2 - 1) / kAlpha);
  const int32_t below_top = (high - kTop) >> 31;  // all ones unless high == 16
  r0 = r - high * static_cast<int32_t>(kAlpha) - (1 + below_top);
  r1 = high & below_top;
}

inline int32_t HighBits(int32_t r) {
  int32_t r1, r0;
  Decompose(r, r1, r0);
  return r1;
}

// The high bits of r, moved one step (mod 16) towards the side r0 lies on
// when the hint h (0 or 1) is set.
inline int32_t UseHint(int32_t h, int32_t r) {
  int32_t r1, r0;
  Decompose(r, r1, r0);
  const int32_t step = 1 + 2 * ((r0 - 1) >> 31);  // +1 when r0 > 0, else -1
  return (r1 + h * step) & 15;
}

}  // namespace zelvo::crypto::mldsa
