// X25519 key agreement (RFC 7748).
#pragma once

#include <array>
#include <memory>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"
#include "crypto/pkey.h"

// OpenSSL's own types, declared here so that this header does not bring
// OpenSSL's global names (among them a type called DH) to its users.

namespace zelvo::crypto {

inline constexpr size_t kX25519KeySize = 32;

// An X25519 private key. The 32-byte public key and the 32-byte private
// scalar can be read back (the identity key file stores the scalar).
// Immutable once made; copies share the same OpenSSL key, which wipes the
// scalar when the last copy goes away, and one prepared agreement context
// that spares DH building a context on every call. Safe for concurrent use.
// A moved-from key must not be used.
class X25519PrivateKey {
 public:
  // The key with the given scalar, stored as given (X25519 clamps it when it
  // is used). A scalar that is not 32 bytes is the library's error, without
  // a code.
  static Result<X25519PrivateKey> FromScalar(ByteView scalar);

  const std::array<uint8_t, 32>& PublicKey() const { return public_; }
  // A copy of the 32-byte private scalar.
  Secret Scalar() const;

 private:
  friend Result<Secret> DH(const X25519PrivateKey& own, ByteView peer_public);
  struct Agreement;
  X25519PrivateKey(evp_pkey_st* key, const std::array<uint8_t, 32>& public_key);

  PkeyHandle key_;
  std::shared_ptr<Agreement> agreement_;
  std::array<uint8_t, 32> public_;
};

// A fresh private key made from 32 bytes of Rand (fails as Rand).
// Safe for concurrent use.
X25519PrivateKey NewX25519();

// The 32-byte shared secret of `own` and the peer's public key. A peer key
// that is not a valid 32-byte X25519 public key, or a shared secret of all
// zeros (the peer sent a low-order point), is the library's error without a
// code; callers turn it into their own error. Safe for concurrent use.
Result<Secret> DH(const X25519PrivateKey& own, ByteView peer_public);

}  // namespace zelvo::crypto
