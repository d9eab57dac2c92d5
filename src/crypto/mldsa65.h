// ML-DSA-65 signatures (FIPS 204): key generation from a 32-byte seed, hedged
// signing in pure mode with an empty context string, and verification.
// These are the post-quantum half of every hybrid signature.
//
// Signing and key generation take time independent of the private key,
// except for how many signing attempts are rejected (the standard's
// rejection loop). Secret intermediate values are wiped before returning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/bytes.h"

namespace zelvo::crypto {

inline constexpr size_t kMldsa65SeedSize = 32;
inline constexpr size_t kMldsa65RandomnessSize = 32;
inline constexpr size_t kMldsa65PublicKeySize = 1952;
inline constexpr size_t kMldsa65SignatureSize = 3309;

// A private key, held expanded (matrix and secret vectors already in the
// transform domain) so that signing does no key expansion. About 48 KiB; the
// secret parts are wiped when the last copy is destroyed. Copies share one
// immutable expansion, so copying is cheap and every member function is safe
// for concurrent use. A moved-from key may only be destroyed or assigned to.
class Mldsa65PrivateKey {
 public:
  // The key pair the 32-byte seed xi determines (ML-DSA.KeyGen_internal).
  // Deterministic and infallible; the caller keeps, and wipes, the seed.
  static Mldsa65PrivateKey FromSeed(std::span<const uint8_t, kMldsa65SeedSize> xi);

  // The 1,952-byte public key encoding, owned by the key.
  const Bytes& PublicKey() const;

  // A hedged 3,309-byte signature of `message` with an empty context: fresh
  // randomness from the system's secure random source makes two signatures
  // of one message differ. Stops the process with
  // "нет случайных чисел: <reason>" if the random source fails.
  Bytes Sign(ByteView message) const;

  // The signature with the given 32-byte randomness instead of a fresh one
  // (32 zero bytes give the deterministic variant). For known-answer tests:
  // reusing randomness across messages gives up the hedging.
  Bytes SignWithRandomness(ByteView message, std::span<const uint8_t, kMldsa65RandomnessSize> rnd) const;

  struct Expanded;  // opaque; defined by the implementation

 private:
  explicit Mldsa65PrivateKey(std::shared_ptr<const Expanded> key) : key_(std::move(key)) {}

  std::shared_ptr<const Expanded> key_;
};

// Whether `signature` is a valid ML-DSA-65 signature of `message` (empty
// context) under `public_key`. Any failure, including a public key that is
// not 1,952 bytes or a signature that is not 3,309 bytes or is not in its
// one canonical encoding, is false; there is no error detail. Safe for
// concurrent use.
bool Mldsa65Verify(ByteView public_key, ByteView message, ByteView signature);

}  // namespace zelvo::crypto
