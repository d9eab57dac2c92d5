// Byte encodings of ML-DSA-65: the public key, the signature and the packed
// high bits hashed into the challenge. Internal to the ML-DSA-65
// implementation. Bit packing is little-endian throughout: coefficient i
// occupies bits [i*w, (i+1)*w) of the byte string, least significant first.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/mldsa65_params.h"
#include "crypto/mldsa65_poly.h"

namespace zelvo::crypto::mldsa {

inline constexpr size_t kHintBytes = kOmega + kK;

// t1 (coefficients in [0, 1023]) in 10 bits each, and back.
void PackT1(std::span<uint8_t, kT1PackedBytes> out, const Poly& t1);
void UnpackT1(Poly& t1, std::span<const uint8_t, kT1PackedBytes> in);

// z (coefficients in [-gamma1 + 1, gamma1]) as gamma1 - z in 20 bits each,
// and back; every 20-bit string decodes to such a z. The masking vector is
// drawn with the same decoding.
void PackZ(std::span<uint8_t, kZPackedBytes> out, const Poly& z);
void UnpackZ(Poly& z, std::span<const uint8_t, kZPackedBytes> in);

// w1 (coefficients in [0, 15]) in 4 bits each.
void PackW1(std::span<uint8_t, kW1PackedBytes> out, const Poly& w1);

// The hint vector: the positions of its ones, polynomial by polynomial, then
// the running count after each polynomial. Requires: at most omega ones,
// each coefficient 0 or 1.
void PackHints(std::span<uint8_t, kHintBytes> out, const PolyVec<kK>& h);

// Refuses (returns false) every encoding that PackHints cannot produce:
// counts that decrease or exceed omega, positions that do not strictly
// increase within a polynomial, and non-zero bytes in the unused positions.
bool UnpackHints(PolyVec<kK>& h, std::span<const uint8_t, kHintBytes> in);

}  // namespace zelvo::crypto::mldsa
