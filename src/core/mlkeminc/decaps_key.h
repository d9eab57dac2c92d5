// An ML-KEM-768 decapsulation key, built deterministically from a 64-byte
// seed d ‖ z. Its users keep only the seed and rebuild the key when they
// need it.
//
// A DecapsKey holds secrets (d, z, ŝ) and overwrites them with zeros when it
// is destroyed; each copy does the same. A const key may be used from several
// threads at once.
#pragma once

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"
#include "core/mlkeminc/encapsulation_key.h"
#include "core/mlkeminc/kem.h"

namespace zelvo::core::mlkeminc {

class DecapsKey {
 public:
  DecapsKey(const DecapsKey&) = default;
  DecapsKey& operator=(const DecapsKey&) = default;
  ~DecapsKey();

  // ρ ‖ SHA3-256(encapsulation key), 64 bytes: all that the first
  // encapsulation step needs.
  Bytes Header() const;

  // The 1,152-byte key vector, ByteEncode12 of t̂: the rest of the
  // encapsulation key, for the second step.
  Bytes EKVector() const;

  // The public half; its Bytes() are EKVector() ‖ ρ.
  EncapsulationKey768 EncapsulationKey() const;

  // ML-KEM-768 decapsulation with implicit rejection: the 32-byte shared
  // secret of a well-formed ciphertext, and SHAKE256(z ‖ ciphertext) for any
  // other 1,088 bytes, without saying which. Only a ciphertext of another
  // length is refused, with ErrCiphertextLength().
  Result<Secret> Decaps(ByteView ciphertext) const;

 private:
  friend Result<DecapsKey> NewDecapsKey(ByteView seed);
  DecapsKey() = default;

  Bytes32 d_{};
  Bytes32 z_{};
  Bytes32 rho_{};
  Bytes32 h_{};
  EncryptionKey ek_{};
  DecryptionKey dk_{};
};

// ML-KEM.KeyGen_internal(d, z) with d = seed bytes 0-31 and z = bytes 32-63.
// A seed of other than 64 bytes gives ErrSeedLength().
Result<DecapsKey> NewDecapsKey(ByteView seed);

}  // namespace zelvo::core::mlkeminc
