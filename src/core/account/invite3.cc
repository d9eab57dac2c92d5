/*
 * Shrinks a long invite to a short text and turns it back. ShortenInvite draws the seed S, records
 * the hash and host and seals the raw invite into a packet; on the other side DecodeShortInvite
 * recovers the seed from the text and Open checks the packet against it. BoxSecret and packetKey
 * derive from S under separate labels, so the mailbox secret does not reveal the packet key. The
 * account keeps the mailbox secret in the pending invite's Box: ShortInvite sets it,
 * InviteBoxesDone reports it once due, InviteBoxClosed clears it.
 */
#include "core/account/invite3.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/fatal.h"
#include "core/account/account.h"
#include "core/errors.h"
#include "core/names.h"
#include "core/patterns.h"
#include "crypto/aead.h"
#include "crypto/hash.h"
#include "crypto/hkdf.h"
#include "crypto/random.h"

namespace zelvo::core {
namespace {

constexpr std::string_view kMark = "ZL3:";
constexpr std::string_view kLongMark = "ZL2:";
constexpr std::string_view kBoxLabel = "zelvo-invite-box-v3";
constexpr std::string_view kKeyLabel = "zelvo-invite-key-v3";
constexpr std::string_view kPacketAD = "zelvo-invite-v3";
constexpr std::string_view kMagic = "ZLIP";
constexpr size_t kPlainSize = kInvitePacketSize - crypto::kAeadTagSize;  // 16,368
constexpr size_t kHeader = 6;                                            // magic and length
constexpr size_t kRoom = kPlainSize - kHeader;                           // 16,362
constexpr uint8_t kZeroNonce[crypto::kAeadNonceSize] = {};

Secret packetKey(const Secret& seed) { return crypto::HKDF(seed, {}, kKeyLabel, 32); }

}  // namespace

// The returned bytes include S in the clear, so a caller wipes them when finished, as Encode does.
Bytes ShortInvite::raw() const {
  if (Host.size() > kMaxInviteHost) Fatal("invite: host longer than 255 bytes");
  Bytes out;
  out.reserve(kShortInviteRaw + Host.size());
  out.push_back(3);
  out.insert(out.end(), S.begin(), S.end());
  out.insert(out.end(), Hash.begin(), Hash.end());
  out.push_back(static_cast<uint8_t>(Host.size()));
  ByteView host = AsBytes(Host);
  out.insert(out.end(), host.begin(), host.end());
  return out;
}

std::string ShortInvite::Encode() const {
  Bytes r = raw();
  std::string text(kMark);
  text += Base64Url(r);
  SecureWipe(r);  // holds the seed
  return text;
}

std::string ShortInvite::Link(const RelayHosts& relays) const {
  std::string link = "https://";
  link += AddressHost(Host, relays);
  link += "/i#";
  link += Encode();
  return link;
}

Secret ShortInvite::BoxSecret() const { return crypto::HKDF(S, {}, kBoxLabel, 32); }

Bytes ShortInvite::Seal(const core::Invite& long_invite) const {
  Bytes inv = long_invite.raw();
  const size_t n = std::min(inv.size(), kRoom);
  // The bytes after the invite must be zero, or Open refuses the packet.
  Secret plain(kPlainSize);
  std::copy(kMagic.begin(), kMagic.end(), plain.begin());
  // High byte first: a length of 1,398 is stored as 5 and 118, since 5 * 256 + 118 = 1,398.
  plain[4] = static_cast<uint8_t>(n >> 8);
  plain[5] = static_cast<uint8_t>(n);
  std::copy_n(inv.begin(), n, plain.begin() + kHeader);
  Secret key = packetKey(S);
  return crypto::Seal(key, kZeroNonce, plain, AsBytes(kPacketAD));
}

Result<core::Invite> ShortInvite::Open(ByteView packet, const RelayHosts& relays) const {
  if (packet.size() != kInvitePacketSize || S.size() != 32 || Hash.size() != 32) return Fail(ErrBadInvite());
  Result<Bytes> opened = [&] {
    Secret key = packetKey(S);
    return crypto::Open(key, kZeroNonce, packet, AsBytes(kPacketAD));
  }();
  if (!opened) return Fail(ErrBadInvite());
  Secret plain(std::move(*opened));
  const size_t n = ReadBigEndian<uint16_t>(plain.view().subspan(4, 2));
  // n comes from the packet, so it must be bounded before the two subspans below use it.
  if (!std::equal(kMagic.begin(), kMagic.end(), plain.begin()) || n > kRoom) return Fail(ErrBadInvite());
  ByteView inv = plain.view().subspan(kHeader, n);
  ByteView rest = plain.view().subspan(kHeader + n);
  if (!std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0; })) return Fail(ErrBadInvite());
  auto digest = crypto::Sha256(inv);
  // Decryption proves only that the packet was sealed with this seed; the hash ties it to the one
  // invite the text was made for.
  if (!ConstantTimeEqual(digest, Hash)) return Fail(ErrBadInvite());
  std::string text(kLongMark);
  text += Base64Url(inv);
  Result<core::Invite> decoded = DecodeInvite(text, relays);
  // DecodeInvite has already folded its host with relays, so Host is folded the same way here; a
  // host that folding changes would otherwise never match.
  if (!decoded || !decoded->V2() || decoded->Host != CanonHost(Host, relays)) return Fail(ErrBadInvite());
  return decoded;
}

Result<ShortForm> ShortenInvite(const core::Invite& long_invite) {
  if (!long_invite.V2()) return Fail(ErrBadInvite());
  Bytes inv = long_invite.raw();
  if (inv.size() > kRoom) return Fail(ErrBadInvite());
  auto digest = crypto::Sha256(inv);
  ShortForm out;
  out.Short.S = Secret(crypto::Rand(32));
  out.Short.Hash = ToBytes(digest);
  out.Short.Host = long_invite.Host;
  out.Packet = out.Short.Seal(long_invite);
  return out;
}

Result<ShortInvite> DecodeShortInvite(std::string_view text, const RelayHosts& relays) {
  std::optional<std::string_view> found = FindShortInvite(TrimSpace(text));
  if (!found) return Fail(ErrBadInvite());
  Result<Bytes> raw = Unbase64Url(found->substr(kMark.size()), Base64Mode::kStrict);
  if (!raw) return Fail(ErrBadInvite());
  Secret r(std::move(*raw));  // holds the seed
  // Byte 65 is the host length: with no host the total is 66 bytes, with an 11-byte host 77. The
  // size test comes first to keep that read in range.
  if (r.size() < kShortInviteRaw || r[0] != 3 || r.size() != kShortInviteRaw + r[kShortInviteRaw - 1]) {
    return Fail(ErrBadInvite());
  }
  std::string host = AsString(r.view().subspan(kShortInviteRaw));
  if (!HostOK(host)) return Fail(ErrBadInvite());
  ShortInvite s;
  s.S = Secret(r.view().subspan(1, 32));
  s.Hash = ToBytes(r.view().subspan(33, 32));
  s.Host = CanonHost(host, relays);
  return s;
}

bool IsShortInvite(std::string_view text) { return FindShortInvite(text).has_value(); }

// The account's short-invite operations (declared in account.h).

Result<ShortForm> Account::ShortInvite(const core::Invite& long_invite) {
  Result<ShortForm> made = ShortenInvite(long_invite);
  if (!made) return made;
  auto p = std::find_if(Invites.begin(), Invites.end(),
                        [&](const PendingInvite& q) { return ConstantTimeEqual(q.OTKPub, long_invite.OTK); });
  // Nothing has been stored yet, so this error only drops the new seed and packet.
  if (p == Invites.end()) return Fail(ErrInviteUnknown());
  // A second short form replaces the first; its mailbox must still be
  // closed, so its secret goes back to the caller instead of being lost.
  made->Replaced = std::move(p->Box);
  p->Box = made->Short.BoxSecret();
  return made;
}

std::vector<Secret> Account::InviteBoxesDone(UnixSeconds now) const {
  std::vector<Secret> due;
  for (const PendingInvite& p : Invites) {
    // A copy goes out and Box stays, so the same mailbox is reported on each call until
    // InviteBoxClosed clears it.
    if (!p.Box.empty() && (p.Used || UnixSeconds(p.Expires) < now)) due.push_back(p.Box);
  }
  return due;
}

bool Account::InviteBoxClosed(ByteView box_secret) {
  if (box_secret.empty()) return false;
  for (PendingInvite& p : Invites) {
    if (!p.Box.empty() && ConstantTimeEqual(p.Box, box_secret)) {
      // An empty Box is what lets PruneInvites drop the entry once it is old enough.
      p.Box.Wipe();
      return true;
    }
  }
  return false;
}

}  // namespace zelvo::core
