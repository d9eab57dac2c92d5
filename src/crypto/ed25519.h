// Ed25519 signatures (RFC 8032, pure Ed25519). The private key is its
// 32-byte seed.
#pragma once

#include <array>

#include "base/bytes.h"
#include "base/secret.h"
#include "crypto/pkey.h"
#include "crypto/pkey.h"

// OpenSSL's own types, declared here so that this header does not bring
// OpenSSL's global names (among them a type called DH) to its users.

namespace zelvo::crypto {

inline constexpr size_t kEd25519SeedSize = 32;
inline constexpr size_t kEd25519PublicKeySize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;

// An Ed25519 private key. Immutable once made; copies share the same
// OpenSSL key, which wipes it when the last copy goes away. Safe for
// concurrent use. A moved-from key must not be used.
class Ed25519PrivateKey {
 public:
  // The key of a 32-byte seed. Seeds come from our own records, whose
  // lengths are checked on reading, so a seed of another length is a
  // programming error and stops the process with "ed25519: bad seed length".
  static Ed25519PrivateKey FromSeed(ByteView seed);

  const std::array<uint8_t, 32>& PublicKey() const { return public_; }
  // A copy of the 32-byte seed.
  Secret Seed() const;

  // The deterministic 64-byte signature of `message`.
  std::array<uint8_t, 64> Sign(ByteView message) const;

 private:
  Ed25519PrivateKey(evp_pkey_st* key, const std::array<uint8_t, 32>& public_key)
      : key_(key), public_(public_key) {}

  PkeyHandle key_;
  std::array<uint8_t, 32> public_;
};

// A fresh private key from a 32-byte seed of Rand (fails as Rand).
Ed25519PrivateKey NewEd25519();

// True when `signature` is a valid signature of `message` under
// `public_key`. Wrong lengths, keys that are not curve points and
// non-canonical signatures are false; it never fails otherwise. Safe for
// concurrent use.
bool Ed25519Verify(ByteView public_key, ByteView message, ByteView signature);

}  // namespace zelvo::crypto
