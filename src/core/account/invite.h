// Long invites: how an account (the inviter) lets another account start a
// session with it without prior contact. The inviter's main device makes an
// invite, keeps its secret half (`PendingInvite`) in the account record and
// hands out the public half (`Invite`) as a text ("ZL2:" and unpadded
// URL-safe base64 of the raw bytes), as a secure link on the relay host
// ("/i" with the text as the fragment) or as a QR payload of raw bytes. The
// acceptor decodes it; the inviter later finds the pending half again by its
// one-time key and pass.
//
// Times here are Unix seconds. Everything is pure apart from drawing fresh
// keys; no locks: the pending list lives in the account record, which the
// engine changes only under its own lock (see account.h for the account's
// invite operations).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"
#include "base/secret.h"
#include "base/unix_time.h"
#include "core/session/identity.h"
#include "core/account/relay_host.h"

namespace zelvo::core {

inline constexpr size_t kRawInviteV2 = 1398;  // without the host
inline constexpr size_t kRawInviteV1 = 182;   // without the host
inline constexpr size_t kMaxInviteHost = 255;  // the host's length is one byte
inline constexpr int64_t kInPersonInviteLifetime = 10 * 60;       // shown as a QR code
inline constexpr int64_t kInviteLifetime = 166 * 3600;            // sent as a text or link
inline constexpr int64_t kInviteKeepAfterExpiry = 86400;

// The public half of an invite. A plain value; never stored as JSON.
struct Invite {
  core::Bundle Peer;  // the inviter's sign and dh keys; pq always empty
  Bytes OTK;          // one-time X25519 public key, 32 bytes
  Bytes Pass;         // 16 bytes
  Bytes Box;          // inviter's mailbox address, 32 bytes
  Bytes Notify;       // inviter's notification key, 32 bytes
  Bytes KEM;          // ML-KEM-768 encapsulation key, 1,184 bytes
  Bytes PQHash;       // SHA-256 of the inviter's ML-DSA-65 key, 32 bytes
  int64_t Expires = 0;  // Unix seconds, a whole minute
  std::string Host;     // relay of the inviter's mailbox; empty = default relay

  // Version 2: KEM has 1,184 bytes and PQHash 32. Every invite made here is.
  bool V2() const;

  // The raw bytes: version byte (2, or 1 when not V2), the keys, pass, box
  // and notification key as they are, for version 2 KEM and PQHash, the
  // expiry in whole minutes (4 bytes, big-endian), then the host with its
  // one-byte length. A host longer than 255 bytes cannot be written and
  // stops the process ("invite: host longer than 255 bytes"); the account's
  // Invite refuses such a host before any invite is made.
  Bytes raw() const;

  // "ZL2:" ("ZL1:" when not V2) and the unpadded URL-safe base64 of raw().
  std::string Encode() const;

  // "https://<host>/i#<Encode()>", on the default relay host when Host is
  // empty.
  std::string Link(const RelayHosts& relays) const;

  bool operator==(const Invite&) const = default;
};

// Reads the first "ZL2:" invite inside `text` (an invite text, a link, a
// pasted message; white space around it is allowed, anything else after
// the base64 part is not): everything after the marker decodes as unpadded
// URL-safe base64 (unused bits of the last character are ignored), to a
// version-2 raw invite of exactly 1,398 + n bytes with a valid ML-KEM-768
// encapsulation key and a host matching the host pattern. The host comes
// back through CanonHost with `relays` (pass an empty RelayHosts to keep it
// as written). "ZL1:" texts are refused. Expiry is not checked here.
// Errors: err.core.badInvite only. Pure; safe for concurrent use.
Result<Invite> DecodeInvite(std::string_view text, const RelayHosts& relays);

// The QR payload of an invite text: "ZL2:" followed by the raw invite bytes
// themselves (smaller as a byte-mode QR code than the base64 text). A text
// that does not decode as an invite (a short invite's link, garbage) comes
// back unchanged. Pure.
std::string InviteQR(std::string_view text);

// The scanning side's inverse of InviteQR: a payload of "ZL2:" and raw
// version-2 bytes becomes the invite text again; anything else (an invite
// text, a short link, other codes) comes back unchanged. Raw bytes are
// told apart by their version byte 2, which no base64 text begins with.
// Pure.
std::string InviteQRText(std::string_view payload);

// The inviter's kept half of an invite it issued; part of the account
// record.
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
  Secret Box;         // secret of the short form's mailbox until it is closed

  // Overwrites OTK and KEM with zeros and empties them; the rest stays.
  void wipe();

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

// A fresh invite and the half the inviter keeps.
struct NewInviteResult {
  core::Invite Invite;
  PendingInvite Pending;
};

// Makes an invite for `me` with the given mailbox address, notification key
// and host: a fresh one-time X25519 key, ML-KEM-768 seed and pass; expiry
// `now` plus 10 minutes when `in_person` (else 166 hours), cut down to a
// whole minute. The pending half holds the private keys and the expiry and
// is `Verified` when `in_person`. Changes nothing else; cannot fail (a
// missing random source stops the process). Requires: `host` passes HostOK
// and has at most 255 bytes. Safe for concurrent use.
NewInviteResult NewInvite(const Identity& me, ByteView box, ByteView notify, std::string_view host, bool in_person,
                          UnixSeconds now);

// The index of the pending invite with this one-time public key and pass
// (the first whose key matches; keys and passes compared in constant time).
// Errors: err.core.inviteUnknown (no such key, or a wrong pass, which is not
// told apart even for a used or expired invite), err.core.inviteUsed,
// err.core.inviteExpired (an invite is still good during its expiry second).
Result<size_t> findInvite(const std::vector<PendingInvite>& pending, ByteView otk_pub, ByteView pass, UnixSeconds now);

// Wipes the secrets of every invite whose expiry is earlier than `now`
// and that still holds one; true when any was wiped (the caller then writes
// the account record).
bool ExpireInvites(std::vector<PendingInvite>& pending, UnixSeconds now);

// ExpireInvites, then the list without the invites that expired more than a
// day before `now`, except those whose short form's mailbox secret is
// still held (that mailbox must be closed first).
std::vector<PendingInvite> PruneInvites(std::vector<PendingInvite> pending, UnixSeconds now);

}  // namespace zelvo::core
