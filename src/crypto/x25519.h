// X25519 key agreement (RFC 7748).
#pragma once

#include <array>
#include <memory>
#include <utility>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"
#include "crypto/pkey.h"

namespace zelvo::crypto {

inline constexpr size_t kX25519KeySize = 32;

// Whether two public keys are both of an X25519 key's size and equal,
// compared in constant time.
inline bool SameX25519Key(ByteView a, ByteView b) { return a.size() == kX25519KeySize && ConstantTimeEqual(a, b); }

// An X25519 private key. The 32-byte public key and the 32-byte private
// scalar can be read back (records store the scalar).
//
// A key read from its scalar is only the scalar until it is first used: its
// public key (a scalar multiplication, the costly part) and the library's
// key object with a prepared agreement context are made once, on the first
// PublicKey() or DH, and kept. So reading a record of many ratchet keys
// costs no multiplication, and no key ever pays for its public key twice.
//
// Immutable once made; copies share one state (scalar, key object, public
// key, context), which wipes the scalar when the last copy goes away. Safe
// for concurrent use. A moved-from key must not be used.
class X25519PrivateKey {
 public:
  // The key with the given scalar, stored as given (X25519 clamps it when it
  // is used). A scalar that is not 32 bytes is the library's error, without
  // a code. Does no multiplication.
  static Result<X25519PrivateKey> FromScalar(ByteView scalar);

  // Made on the first call and kept.
  const std::array<uint8_t, 32>& PublicKey() const;
  // A copy of the 32-byte private scalar, as it was read or drawn.
  Secret Scalar() const;

 private:
  friend X25519PrivateKey NewX25519();
  friend Result<Secret> DH(const X25519PrivateKey& own, const class X25519PublicKey& peer);
  struct State;
  explicit X25519PrivateKey(std::shared_ptr<State> state);

  // The state with its key object and public key made.
  State& Ready() const;

  std::shared_ptr<State> state_;
};

// A peer's X25519 public key taken in by the library once, for a caller that
// agrees with the same peer key more than once (the ratchet step does
// twice). Immutable; copies share the key object. Safe for concurrent use.
class X25519PublicKey {
 public:
  // A key that is not 32 bytes is the library's error, without a code.
  static Result<X25519PublicKey> FromBytes(ByteView key);

  const std::array<uint8_t, 32>& Bytes() const { return bytes_; }

 private:
  friend Result<Secret> DH(const X25519PrivateKey& own, const X25519PublicKey& peer);
  X25519PublicKey(PkeyHandle key, const std::array<uint8_t, 32>& bytes) : key_(std::move(key)), bytes_(bytes) {}

  PkeyHandle key_;
  std::array<uint8_t, 32> bytes_;
};

// A fresh private key from 32 bytes of Rand, kept as drawn (its Scalar()),
// with its public key made. A failing random source stops the process as
// Rand does. Safe for concurrent use.
X25519PrivateKey NewX25519();

// The 32-byte shared secret of `own` and the peer's public key. A peer key
// that is not a valid 32-byte X25519 public key, or a shared secret of all
// zeros (the peer sent a low-order point), is the library's error without a
// code; callers turn it into their own error. Safe for concurrent use.
Result<Secret> DH(const X25519PrivateKey& own, ByteView peer_public);
Result<Secret> DH(const X25519PrivateKey& own, const X25519PublicKey& peer);

}  // namespace zelvo::crypto
