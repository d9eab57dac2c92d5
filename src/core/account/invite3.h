// Short invites: a text of 92 characters (with the default host) in place of
// a long invite's 1,868. It carries a random 32-byte seed, the SHA-256 of
// the long invite's raw bytes and the relay host; the long invite itself
// waits on that relay, sealed into one invite packet of exactly 16,384
// bytes inside a mailbox whose secret, address and packet key all derive
// from the seed. Whoever holds the short text can fetch and open the packet,
// and takes only a long invite that hashes to the value in the text.
//
// Only the forms and the packet live here; the relay traffic (opening the
// invite mailbox, putting, reading and closing it) is the callers'. The
// inviter keeps each invite mailbox's secret in its pending invite until
// the mailbox is closed (the account's ShortInvite, InviteBoxesDone and
// InviteBoxClosed, account.h). Pure apart from drawing the seed; no locks.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"
#include "core/account/invite.h"
#include "core/account/relay_host.h"

namespace zelvo::core {

inline constexpr size_t kInvitePacketSize = 16384;
inline constexpr size_t kShortInviteRaw = 66;  // without the host

struct ShortInvite {
  Secret S;          // the 32-byte seed: whoever holds it can open the packet
  Bytes Hash;        // SHA-256 of the long invite's raw bytes
  std::string Host;  // relay of the invite mailbox; empty = default relay

  // Version byte 3, S, Hash, then the host with its one-byte length. A host
  // longer than 255 bytes stops the process ("invite: host longer than 255
  // bytes"); hosts here come from long invites, which cannot hold one.
  Bytes raw() const;
  // "ZL3:" and the unpadded URL-safe base64 of raw().
  std::string Encode() const;
  // "https://<host>/i#<Encode()>", on the default relay host when Host is
  // empty.
  std::string Link(const RelayHosts& relays) const;

  // The invite mailbox's secret: HKDF-SHA256(S, no salt,
  // "zelvo-invite-box-v3", 32). Its address is BoxAddr of it (account.h).
  Secret BoxSecret() const;

  // The 16,384-byte invite packet of `long_invite`: AES-256-GCM under the
  // packet key, a zero nonce and the additional data "zelvo-invite-v3", of
  // "ZLIP", the raw invite's big-endian 2-byte length, the raw invite and
  // zeros. A zero nonce is sound because each seed seals one packet only:
  // call it once per short invite. At most 16,362 raw bytes fit (a
  // well-formed invite has at most 1,653). Requires: S has 32 bytes.
  Bytes Seal(const core::Invite& long_invite) const;

  // The long invite inside `packet`: it must be 16,384 bytes, open under
  // this seed's key, hold "ZLIP", a length that fits and only zeros after
  // the invite, hash to Hash, decode as a version-2 long invite (its host
  // folded with `relays`) and name the same relay as Host. The plaintext is
  // wiped. Errors: err.core.badInvite only.
  Result<core::Invite> Open(ByteView packet, const RelayHosts& relays) const;
};

// A short invite with its packet; from the account's ShortInvite also the
// invite mailbox secret that the new one replaced.
struct ShortForm {
  core::ShortInvite Short;
  Bytes Packet;
  // The secret of an invite mailbox made earlier for the same long invite,
  // which no pending invite holds any longer: the caller closes that
  // mailbox on the relay. Empty when there was none.
  Secret Replaced;
};

// A new short form of `long_invite` (fresh seed, the invite's hash and
// host) and its sealed packet. Errors: err.core.badInvite when the long
// invite is not version 2 or its raw form does not fit a packet.
Result<ShortForm> ShortenInvite(const core::Invite& long_invite);

// Reads the first short invite inside `text` (a short text, a link, a
// pasted sentence): "ZL3:" and a run of URL-safe base64 characters that
// decodes strictly (unused bits of the last character must be zero) to
// exactly 66 + n bytes beginning with the version byte 3, with a host that
// matches the host pattern; the host comes back through CanonHost with
// `relays`. Errors: err.core.badInvite only. Pure.
Result<ShortInvite> DecodeShortInvite(std::string_view text, const RelayHosts& relays);

// True when `text` holds "ZL3:" followed by at least one URL-safe base64
// character: callers take the short path then, else the long one. Pure.
bool IsShortInvite(std::string_view text);

}  // namespace zelvo::core
