// The samplers of ML-DSA-65: the public matrix from rho, the secret vectors
// from rho', the masking vector of each signing attempt and the challenge
// polynomial. Internal to the ML-DSA-65 implementation.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/mldsa65_params.h"
#include "crypto/mldsa65_poly.h"

namespace zelvo::crypto::mldsa {

// A-hat, already in the transform domain, with coefficients in [0, q).
void ExpandA(Matrix& a, std::span<const uint8_t, kSeedBytes> rho);

// s1 and s2 with coefficients in [-eta, eta]. Which candidates are rejected
// may show in timing; the accepted values do not.
void ExpandS(PolyVec<kL>& s1, PolyVec<kK>& s2, std::span<const uint8_t, 64> rho_prime);

// The masking vector y for counter kappa, coefficients in (-gamma1, gamma1].
void ExpandMask(PolyVec<kL>& y, std::span<const uint8_t, 64> rho_double_prime, uint16_t kappa);

// The challenge c: tau coefficients of +-1, the rest 0. Positions are written
// without secret-dependent addresses, since the challenge of a rejected
// signing attempt is never published.
void SampleInBall(Poly& c, std::span<const uint8_t, kCTildeBytes> c_tilde);

}  // namespace zelvo::crypto::mldsa
