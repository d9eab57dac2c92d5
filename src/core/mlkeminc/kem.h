// The ML-KEM-768 steps above K-PKE: key generation from d, the hash step of
// encapsulation and decapsulation with implicit rejection. Internal to the
// package; the public types in decaps_key.h, encapsulation_key.h and
// incremental.h are built on these.
#pragma once

#include <array>
#include <span>

#include "core/mlkeminc/pke.h"
#include "core/mlkeminc/sizes.h"

namespace zelvo::core::mlkeminc {

using Bytes32 = std::array<uint8_t, 32>;

// ML-KEM.KeyGen_internal without z: (ρ, σ) = SHA3-512(d ‖ 3), ŝ and t̂ from
// them, h = SHA3-256(encapsulation key). Every secret intermediate is wiped.
void kemKeyGen(std::span<const uint8_t, 32> d, Bytes32& rho, Bytes32& h, EncryptionKey& ek,
               DecryptionKey& dk);

// The first part of ML-KEM.Encaps_internal: (K, r) = SHA3-512(m ‖ h), then
// the first half of K-PKE.Encrypt under r. The hash output is wiped.
void kemEncaps1(const NttMatrix& a, std::span<const uint8_t, 32> h, std::span<const uint8_t, kMessageBytes> m,
                std::span<uint8_t, kCt1Bytes> ct1, std::span<uint8_t, kSharedSecretBytes> key, NttVector& rHat,
                RingElement& e2);

// ML-KEM.Decaps_internal: K′ when re-encryption gives `ct` back, else
// SHAKE256(z ‖ ct); the comparison and the choice run in constant time.
void kemDecaps(const DecryptionKey& dk, const EncryptionKey& ek, std::span<const uint8_t, 32> h,
               std::span<const uint8_t, 32> z, std::span<const uint8_t, kCiphertextBytes> ct,
               std::span<uint8_t, kSharedSecretBytes> key);

// ByteEncode12(t̂[0]) ‖ ByteEncode12(t̂[1]) ‖ ByteEncode12(t̂[2]).
void encodeKeyVector(const NttVector& t, std::span<uint8_t, kKeyVectorBytes> out);
// The inverse; false when a 12-bit value is 3329 or more.
bool decodeKeyVector(std::span<const uint8_t, kKeyVectorBytes> in, NttVector& t);

}  // namespace zelvo::core::mlkeminc
