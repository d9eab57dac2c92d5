// Long invites as far as account records and body validation need them: the
// inviter's kept half (`PendingInvite`, stored in the account record) and
// the reading of an invite text. Making, finding and expiring invites come
// with the invite code. Plain values; DecodeInvite is pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"
#include "base/secret.h"
#include "core/identity.h"

namespace zelvo::core {

inline constexpr size_t kRawInviteV2 = 1398;  // without the host

// The public half of an invite, as read from its text.
struct Invite {
  core::Bundle Peer;  // sign and dh only
  Bytes OTK;          // one-time X25519 public key, 32 bytes
  Bytes Pass;         // 16 bytes
  Bytes Box;          // inviter's mailbox address, 32 bytes
  Bytes Notify;       // inviter's notification key, 32 bytes
  Bytes KEM;          // ML-KEM-768 encapsulation key, 1,184 bytes
  Bytes PQHash;       // SHA-256 of the inviter's ML-DSA-65 key, 32 bytes
  int64_t Expires = 0;  // Unix seconds, a whole minute
  std::string Host;     // as written in the invite; empty = default relay
};

// Reads the first "ZL2:" invite inside `text` (an invite text, a link, a
// pasted message; white space around it is allowed): unpadded URL-safe
// base64 to the end of the text, a version-2 raw invite of exactly
// 1,398 + n bytes, a valid ML-KEM-768 encapsulation key and a host matching
// the host pattern. Any fault is err.core.badInvite. The host is given as
// written; folding the default relay host names into the empty host is the
// caller's, since those names are deployment settings.
Result<Invite> DecodeInvite(std::string_view text);

// The inviter's kept half of an invite it issued.
struct PendingInvite {
  Bytes OTKPub;  // one-time X25519 public key
  Secret OTK;    // one-time X25519 private key; wiped when used or expired
  Secret KEM;    // 64-byte ML-KEM-768 seed; wiped when used or expired
  Bytes Pass;    // 16 bytes
  bool Verified = false;  // made to be shown in person
  int64_t Expires = 0;    // Unix seconds
  bool Used = false;
  std::string Group;  // set for an invite made for one group member
  Bytes To;           // that member's X25519 key
  Secret Box;         // secret of the short form's mailbox

  static constexpr auto JsonFields() {
    return std::tuple{json::F("otk_pub", &PendingInvite::OTKPub),
                      json::F("otk", &PendingInvite::OTK),
                      json::F("kem", &PendingInvite::KEM, json::kOmitEmpty),
                      json::F("pass", &PendingInvite::Pass),
                      json::F("verified", &PendingInvite::Verified),
                      json::F("exp", &PendingInvite::Expires),
                      json::F("used", &PendingInvite::Used),
                      json::F("group", &PendingInvite::Group, json::kOmitEmpty),
                      json::F("to", &PendingInvite::To, json::kOmitEmpty),
                      json::F("box", &PendingInvite::Box, json::kOmitEmpty)};
  }
};

}  // namespace zelvo::core
