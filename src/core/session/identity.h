// An account's keys. The private side, `Identity`, lives inside the account
// record as a 96-byte key file; the public side, `Bundle`, travels in
// contacts, invites, group members and device lists. From the public keys
// come the account ID shown to the user and the safety code two people
// compare to verify each other.
#pragma once

#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"
#include "base/secret.h"
#include "crypto/ed25519.h"
#include "crypto/mldsa65.h"
#include "crypto/x25519.h"

namespace zelvo::core {

inline constexpr size_t kKeyFileSize = 96;
inline constexpr size_t kOldKeyFileSize = 64;

// The public identity of an account. A plain value.
struct Bundle {
  Bytes Sign;  // Ed25519 public key, 32 bytes
  Bytes DH;    // X25519 public key, 32 bytes
  Bytes PQ;    // ML-DSA-65 public key, 1,952 bytes; empty when absent

  // Sign and DH have 32 bytes each; PQ is not looked at (records that
  // require it check it themselves).
  bool valid() const;
  // Sign followed by DH (64 bytes); the post-quantum key is not part of it.
  Bytes bytes() const;

  bool operator==(const Bundle&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("sign", &Bundle::Sign), json::F("dh", &Bundle::DH),
                      json::F("pq", &Bundle::PQ, json::kOmitEmpty)};
  }
};

// The private keys behind a Bundle. Immutable once made; copies share the
// key objects. Safe for concurrent reads.
class Identity {
 public:
  // A new identity from fresh random keys. Stops the process only when the
  // random source fails.
  static Identity New();

  // Reads a key file: 96 bytes (Ed25519 seed, X25519 scalar, ML-DSA-65
  // seed) or the old 64-byte form, for which a fresh post-quantum seed is
  // drawn and Upgraded() reports true. Any other length is
  // err.core.badKeyFile; a bad X25519 scalar is the library's error.
  static Result<Identity> Unmarshal(ByteView key_file);

  // The 96-byte key file, also for an upgraded identity.
  Secret Marshal() const;

  // True when the key file was read in its old form: the caller must store
  // the account record again so the drawn seed is kept.
  bool Upgraded() const { return upgraded_; }

  // Fresh copies of the three public keys.
  core::Bundle Bundle() const;

  const crypto::Ed25519PrivateKey& SignKey() const { return sign_; }
  const crypto::X25519PrivateKey& DHKey() const { return dh_; }
  const crypto::Mldsa65PrivateKey& PQKey() const { return pq_; }

 private:
  Identity(crypto::Ed25519PrivateKey sign, crypto::X25519PrivateKey dh, crypto::Mldsa65PrivateKey pq,
           Secret pq_seed, bool upgraded)
      : sign_(std::move(sign)), dh_(std::move(dh)), pq_(std::move(pq)), pq_seed_(std::move(pq_seed)),
        upgraded_(upgraded) {}

  crypto::Ed25519PrivateKey sign_;
  crypto::X25519PrivateKey dh_;
  crypto::Mldsa65PrivateKey pq_;
  Secret pq_seed_;
  bool upgraded_;
};

// The account ID of an Ed25519 public key: "ZL-" and two groups of four
// symbols of Crockford's base32 alphabet (12 characters).
std::string AccountID(ByteView sign_public_key);

// The 24-digit safety code of two bundles in six groups of four digits
// (29 characters). Both sides get the same code in either argument order.
std::string SafetyCode(const Bundle& mine, const Bundle& peer);

// The QR text of the same comparison: "ZLS2:" when both bundles carry a
// post-quantum key, else "ZLS1:", then the unpadded URL-safe base64 of the
// 32-byte safety hash.
std::string SafetyQR(const Bundle& mine, const Bundle& peer);

}  // namespace zelvo::core
