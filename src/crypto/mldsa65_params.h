// The parameter set ML-DSA-65 and the sizes that follow from it. Internal to
// the ML-DSA-65 implementation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvo::crypto::mldsa {

inline constexpr int32_t kQ = 8380417;  // 2^23 - 2^13 + 1
inline constexpr size_t kN = 256;       // coefficients per polynomial
inline constexpr int kD = 13;           // bits dropped from t
inline constexpr size_t kK = 6;         // rows of A
inline constexpr size_t kL = 5;         // columns of A
inline constexpr int32_t kEta = 4;
inline constexpr int kTau = 49;  // non-zero coefficients of the challenge
inline constexpr int32_t kBeta = kTau * kEta;
inline constexpr int32_t kGamma1 = 1 << 19;
inline constexpr int32_t kGamma2 = (kQ - 1) / 32;
inline constexpr size_t kOmega = 55;  // most hint bits a signature may carry

inline constexpr size_t kSeedBytes = 32;
inline constexpr size_t kTrBytes = 64;
inline constexpr size_t kMuBytes = 64;
inline constexpr size_t kCTildeBytes = 48;  // lambda / 4 with lambda = 192

inline constexpr size_t kT1PackedBytes = kN * 10 / 8;  // 10 bits a coefficient
inline constexpr size_t kZPackedBytes = kN * 20 / 8;   // 20 bits a coefficient
inline constexpr size_t kW1PackedBytes = kN * 4 / 8;   // 4 bits a coefficient

inline constexpr size_t kPublicKeyBytes = kSeedBytes + kK * kT1PackedBytes;
inline constexpr size_t kSignatureBytes = kCTildeBytes + kL * kZPackedBytes + kOmega + kK;

static_assert(kPublicKeyBytes == 1952);
static_assert(kSignatureBytes == 3309);

}  // namespace zelvo::crypto::mldsa
