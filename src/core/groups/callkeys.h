// The two media keys of a one-to-one call: each side encrypts its own media
// frames with its send key and decrypts the peer's with its receive key, and
// each side's send key is the other side's receive key.
//
// Version 1 comes from an ephemeral X25519 agreement alone, version 2 joins
// it with a 32-byte ML-KEM-768 shared secret. Pure functions, safe from any
// thread; every secret intermediate is wiped before they return.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"
#include "crypto/x25519.h"

namespace zelvo::core {

inline constexpr std::string_view kCallKeysLabel = "zelvo-sframe-v1";
inline constexpr std::string_view kCallKeys2Label = "zelvo-call-v2";

// A side's two 32-byte media keys.
struct CallKeyPair {
  Secret Send;
  Secret Recv;
};

// Version 1: HKDF-SHA256 of X25519(own, peer) with the 16 bytes of the call
// ID as salt and kCallKeysLabel, 64 bytes; the caller sends with bytes 0-31
// and receives with 32-63, the callee the other way round. Fails with
// "err.core.badCallNo" when the call ID is not 32 hex digits, and with the
// primitive's error for a bad peer key.
Result<CallKeyPair> CallKeys(const crypto::X25519PrivateKey& own, ByteView peer, std::string_view call_id,
                             bool caller);

// Version 2: as CallKeys with X25519(own, peer) ‖ `kem_secret` as key
// material and kCallKeys2Label. Fails as CallKeys, checking the call ID
// first, and with "err.core.badKEMSecret" when `kem_secret` is not 32 bytes.
// The caller keeps, and wipes, `kem_secret`.
Result<CallKeyPair> CallKeys2(const crypto::X25519PrivateKey& own, ByteView peer, ByteView kem_secret,
                              std::string_view call_id, bool caller);

}  // namespace zelvo::core
