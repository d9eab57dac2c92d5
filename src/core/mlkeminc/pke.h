// K-PKE, the inner public-key encryption of ML-KEM-768, with encryption cut
// in two: the first half needs only the matrix (that is, ρ) and yields ct1
// with the values the second half needs; the second half needs t̂ and yields
// ct2. Internal to the package.
#pragma once

#include <span>

#include "core/mlkeminc/ring.h"
#include "core/mlkeminc/sample.h"
#include "core/mlkeminc/sizes.h"

namespace zelvo::core::mlkeminc {

// t̂ and the matrix Â expanded from ρ.
struct EncryptionKey {
  NttVector t;
  NttMatrix a;
};

// ŝ. Secret.
struct DecryptionKey {
  NttVector s;
};

// ct1 = ByteEncode10(Compress10(u)), u = NTT⁻¹(Âᵀ ∘ r̂) + e1, with r̂, e1 and
// e2 sampled from the randomness r. Hands back r̂ and e2, which are secret.
void pkeEncrypt1(const NttMatrix& a, std::span<const uint8_t, kSeedHalfBytes> r,
                 std::span<uint8_t, kCt1Bytes> ct1, NttVector& rHat, RingElement& e2);

// ct2 = ByteEncode4(Compress4(NTT⁻¹(t̂ᵀ ∘ r̂) + e2 + Decompress1(m))).
void pkeEncrypt2(const NttVector& t, const NttVector& rHat, const RingElement& e2,
                 std::span<const uint8_t, kMessageBytes> m, std::span<uint8_t, kCt2Bytes> ct2);

// The whole of K-PKE.Encrypt.
void pkeEncrypt(const EncryptionKey& ek, std::span<const uint8_t, kMessageBytes> m,
                std::span<const uint8_t, kSeedHalfBytes> r, std::span<uint8_t, kCiphertextBytes> ct);

// K-PKE.Decrypt: the message bytes that `ct` carries under ŝ.
void pkeDecrypt(const DecryptionKey& dk, std::span<const uint8_t, kCiphertextBytes> ct,
                std::span<uint8_t, kMessageBytes> m);

}  // namespace zelvo::core::mlkeminc
