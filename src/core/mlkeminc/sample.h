// Sampling of polynomials from seeds: the public matrix from ρ with SHAKE128
// and the small secret and error polynomials with SHAKE256. Internal to the
// package.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/mlkeminc/ring.h"

namespace zelvo::core::mlkeminc {

inline constexpr size_t kSeedHalfBytes = 32;  // ρ, σ, r, d, z, m, K: all 32 bytes

// The matrix Â, row by row: entry i·3+j = SampleNTT(ρ ‖ j ‖ i).
using NttMatrix = std::array<NttElement, kK * kK>;

// SampleNTT(ρ ‖ j ‖ i): uniform coefficients by rejection of 12-bit
// candidates ≥ q. The time depends on ρ, which is public.
NttElement sampleNTT(std::span<const uint8_t, kSeedHalfBytes> rho, uint8_t j, uint8_t i);

NttMatrix expandMatrix(std::span<const uint8_t, kSeedHalfBytes> rho);

// SamplePolyCBD_2(PRF_2(s, b)), PRF_2(s, b) = 128 bytes of SHAKE256(s ‖ b).
// Constant time; the squeezed bytes are wiped.
RingElement samplePolyCBD(std::span<const uint8_t, kSeedHalfBytes> s, uint8_t b);

}  // namespace zelvo::core::mlkeminc
