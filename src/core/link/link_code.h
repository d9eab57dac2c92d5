// Link codes: how a new device (this desktop) joins an account. The new
// device shows a code as a QR code; the account's main device scans it.
// From the code's rendezvous secret both sides derive three temporary relay
// mailboxes (the link boxes): the key box carries the new device's ML-KEM
// key when the code holds only its hash, the computer's box carries the join
// packet and then the main device's link messages, the phone's box the new
// device's link messages. Every packet in a link box is exactly 16,384
// bytes.
//
// Both roles live here: the waiting side (`LinkWait`, on the new device)
// and the scanning side (`ParseLinkCode`, `TakeKey`, `LinkJoin`, on the main
// device). A code and a wait belong to one linking attempt and are used
// from one task at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"
#include "base/unix_time.h"
#include "core/account/relay_host.h"
#include "core/link/link_session.h"
#include "core/mlkeminc/decaps_key.h"
#include "crypto/x25519.h"

namespace zelvo::core {

inline constexpr size_t kLinkPacketSize = 16'384;
// "ZLL1:" and the base64 of a version-1 code with a 255-byte host.
inline constexpr size_t kMaxLinkCodeText = 2017;
// How long a new code is shown.
inline constexpr int64_t kLinkCodeLifeSeconds = 120;

// What a link code carries. A plain value.
struct LinkCode {
  Bytes X;        // the new device's X25519 public key for this code, 32 bytes
  Bytes RV;       // rendezvous secret, 32 bytes: the root of the box secrets
  Bytes KEM;      // the new device's ML-KEM-768 key, 1,184 bytes; empty after
                  // parsing a version-2 code until TakeKey fills it
  Bytes KEMHash;  // SHA-256 of the KEM key, 32 bytes
  UnixSeconds Exp;
  std::string Host;  // the new device's relay host; empty for the default

  // "ZLL2:" and the version-2 raw code in unpadded URL-safe base64: the
  // code's X, RV, Exp, KEMHash and Host.
  std::string Text() const;
  // "ZLL1:" and the version-1 raw code (the whole KEM key inside); still
  // accepted by ParseLinkCode. Requires: KEM holds 1,184 bytes.
  std::string TextV1() const;
  // The link address shown as the QR code: "https://" + the host (the
  // default relay's for an empty Host) + "/l#" + Text().
  std::string Encode(const RelayHosts& relays) const;

  // The secrets of the three link boxes (their addresses are BoxAddr of
  // them): HKDF-SHA256 of RV with the box's label.
  Secret CompBox() const;
  Secret PhoneBox() const;
  Secret KeyBox() const;

  // The KEM key is still to be fetched from the key box.
  bool NeedKey() const { return KEM.empty(); }

  // The key packet for the key box: "ZLLK", the KEM key, zero bytes to
  // 16,384. err.core.link when KEM is not 1,184 bytes.
  Result<Bytes> KeyPacket() const;

  // Fills KEM from a key packet of the key box. Taken only when the packet
  // is exactly 16,384 bytes, starts with "ZLLK", has an all-zero filler, its
  // key hashes to KEMHash and parses as an ML-KEM-768 key; anything else is
  // err.core.link and the code stays as it was.
  Status TakeKey(ByteView packet);

  // The raw version-2 code. Requires: Host at most 255 bytes.
  Bytes rawV2() const;
  // The raw version-1 code. Requires: Host at most 255 bytes, KEM 1,184 bytes.
  Bytes raw() const;
  // Host, or the default relay host when empty.
  std::string_view host(const RelayHosts& relays) const;
};

// The parts of scanned text: a bare code text and, for a link address, its
// host.
struct LinkQR {
  std::string code;
  std::string host;  // empty for a bare code
};

// Scanned text (white space at both ends ignored) split into its code and
// host: either "https://<host>/l#<code>" or a bare "ZLL1:"/"ZLL2:" code of
// URL-safe base64 characters, in both cases a code of at most 2,017
// characters. Nothing for any other text. Pure; safe from any thread.
std::optional<LinkQR> splitLinkQR(std::string_view text);

// The main device reads a scanned code. Refusals: err.core.linkCode for
// anything that is not a well-formed code or link address (bad base64,
// lengths, version, host, a link address naming another relay than its
// code, a bad KEM or X25519 key, an expiry more than 720 s ahead of `now`);
// err.core.linkExpired more than 600 s after the code's expiry. A version-2
// code comes back with an empty KEM.
Result<LinkCode> ParseLinkCode(std::string_view text, UnixMillis now, const RelayHosts& relays);

// What the main device gets from joining a code: the link session and the
// join packet for the computer's box.
struct LinkJoined {
  LinkSess session;
  Bytes packet;
};

// The main device joins a code: a fresh X25519 key agrees with the code's X,
// an ML-KEM-768 encapsulation goes to its KEM key, and both make the link
// session. err.core.linkExpired more than 600 s after the code's expiry;
// err.core.linkCode when the KEM key is missing (not yet fetched) or bad, or
// the agreement fails.
Result<LinkJoined> LinkJoin(UnixMillis now, const LinkCode& code);

// The new device's side of one shown code: the code and the private keys
// that belong to it. The keys are cleared once a join packet is accepted or
// the wait is renewed; a cleared wait accepts nothing. Move-only: its keys
// have one owner.
class LinkWait {
 public:
  LinkWait(LinkWait&&) = default;
  LinkWait& operator=(LinkWait&&) = default;

  const LinkCode& Code() const { return code_; }

  // The next code after this one expired unanswered: a new X25519 key and
  // expiry, the same rendezvous secret and KEM key (so the boxes and the key
  // packet stay valid). This wait's keys are cleared: it accepts nothing
  // more.
  LinkWait Renew(UnixMillis now);

  // Takes a join packet from the computer's box. err.core.linkExpired more
  // than 30 s after the code's expiry; err.core.link when the wait is used
  // up or renewed, the packet is not a join packet, the key agreement or
  // decapsulation fails, or its confirmation value does not match — in that
  // last case the wait stays usable for the next packet. On success the
  // wait is used up.
  Result<LinkSess> Accept(ByteView packet, UnixMillis now);

 private:
  friend LinkWait newLinkWait(std::string host, Bytes rv, std::optional<mlkeminc::DecapsKey> kem,
                              UnixMillis now);
  LinkWait(LinkCode code, crypto::X25519PrivateKey dh, mlkeminc::DecapsKey kem)
      : code_(std::move(code)), dh_(std::move(dh)), kem_(std::move(kem)) {}
  void clear();

  LinkCode code_;
  std::optional<crypto::X25519PrivateKey> dh_;
  std::optional<mlkeminc::DecapsKey> kem_;
};

// A new wait for a fresh rendezvous secret and a fresh KEM key; `host` is
// the new device's relay host in its short form (empty for the default).
LinkWait NewLinkWait(std::string host, UnixMillis now);

// A wait for the given rendezvous secret and KEM key (a fresh one when
// absent), with a fresh X25519 key and an expiry 120 s after `now`.
LinkWait newLinkWait(std::string host, Bytes rv, std::optional<mlkeminc::DecapsKey> kem, UnixMillis now);

}  // namespace zelvo::core
