// The public half of an ML-KEM-768 key: parsing and checking its 1,184-byte
// form, and encapsulation to it.
//
// An EncapsulationKey768 is a plain value: copies are independent, and a
// const key may be used from several threads at once.
#pragma once

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"
#include "core/mlkeminc/kem.h"

namespace zelvo::core::mlkeminc {

// One encapsulation: the 1,088-byte ciphertext for the key's owner and the
// 32-byte shared secret, which the caller keeps.
struct Encapsulation {
  Bytes ciphertext;
  Secret sharedSecret;
};

class EncapsulationKey768 {
 public:
  // The 1,184-byte encapsulation key: key vector ‖ ρ.
  ::zelvo::Bytes Bytes() const;

  // ρ ‖ SHA3-256 of the encapsulation key, 64 bytes.
  ::zelvo::Bytes Header() const;

  // ML-KEM.Encaps with 32 fresh bytes of m from the system's secure random
  // source. Cannot fail; a failing random source stops the process with
  // "нет случайных чисел: " and the source's error text.
  Encapsulation Encapsulate() const;

  // ML-KEM.Encaps_internal with the caller's m, for known answers and for
  // callers that keep m themselves. An m of other than 32 bytes gives
  // ErrMessageLength().
  Result<Encapsulation> EncapsulateWith(ByteView m) const;

 private:
  friend class DecapsKey;
  friend Result<EncapsulationKey768> ParseEncapsulationKey(ByteView bytes);
  EncapsulationKey768() = default;

  Bytes32 rho_{};
  Bytes32 h_{};  // SHA3-256 of the encapsulation key
  EncryptionKey ek_{};
};

// Reads a 1,184-byte encapsulation key under FIPS 203's input check: every
// 12-bit value of the key vector must be below 3329. A key of another length,
// or one that fails the check, gives ErrEncapsulationKey().
Result<EncapsulationKey768> ParseEncapsulationKey(ByteView bytes);

}  // namespace zelvo::core::mlkeminc
