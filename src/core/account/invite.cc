/*
 * Makes, encodes and reads long invites, and keeps the list of the inviter's private halves.
 * NewInvite draws both halves at once; the public one travels through raw and Encode, Link or
 * InviteQR and comes back through DecodeInvite, while the pending one waits in the account's
 * Invites until findInvite matches it by one-time key and pass. ExpireInvites wipes secrets past
 * their expiry and PruneInvites later drops the entries. The writer and the reader share one fixed
 * byte layout, so a change to raw needs the same change in DecodeInvite.
 */
#include "core/account/invite.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/fatal.h"
#include "core/account/account.h"
#include "core/errors.h"
#include "core/mlkeminc/decaps_key.h"
#include "core/mlkeminc/encapsulation_key.h"
#include "core/names.h"
#include "core/patterns.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "crypto/x25519.h"

namespace zelvo::core {
namespace {

constexpr std::string_view kMarkV2 = "ZL2:";
constexpr std::string_view kMarkV1 = "ZL1:";

// Does no bounds check: the caller must have proved that at + n bytes exist. Advancing at makes
// the order of the calls the order of the fields.
Bytes take(ByteView raw, size_t& at, size_t n) {
  Bytes out(raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
  at += n;
  return out;
}

void append(Bytes& out, ByteView part) { out.insert(out.end(), part.begin(), part.end()); }

}  // namespace

bool Invite::V2() const { return KEM.size() == 1184 && PQHash.size() == 32; }

Bytes Invite::raw() const {
  if (Host.size() > kMaxInviteHost) Fatal("invite: host longer than 255 bytes");
  const bool v2 = V2();
  Bytes out;
  // The fixed part adds up to 1 + 5 * 32 + 16 + 4 + 1 = 182 bytes, and KEM and PQHash bring 1,184
  // + 32 more, which gives 1,398.
  out.reserve((v2 ? kRawInviteV2 : kRawInviteV1) + Host.size());
  out.push_back(v2 ? 2 : 1);
  for (ByteView part : {ByteView(Peer.Sign), ByteView(Peer.DH), ByteView(OTK), ByteView(Pass), ByteView(Box),
                        ByteView(Notify)}) {
    append(out, part);
  }
  if (v2) {
    append(out, KEM);
    append(out, PQHash);
  }
  AppendBigEndian(out, static_cast<uint32_t>(Expires / 60));
  out.push_back(static_cast<uint8_t>(Host.size()));
  append(out, AsBytes(Host));
  return out;
}

std::string Invite::Encode() const {
  std::string text(V2() ? kMarkV2 : kMarkV1);
  text += Base64Url(raw());
  return text;
}

std::string Invite::Link(const RelayHosts& relays) const {
  std::string link = "https://";
  link += AddressHost(Host, relays);
  link += "/i#";
  link += Encode();
  return link;
}

Result<Invite> DecodeInvite(std::string_view text, const RelayHosts& relays) {
  text = TrimSpace(text);
  size_t mark = text.find(kMarkV2);
  if (mark == std::string_view::npos) return Fail(ErrBadInvite());
  // Lenient: invites made by earlier builds may carry stray bits in the last
  // character, and the length checks below pin the bytes anyway.
  Result<Bytes> raw = Unbase64Url(text.substr(mark + kMarkV2.size()), Base64Mode::kLenient);
  // The size test comes first so that both index reads stay in range. Byte 1,397 is the host
  // length n, and the total must be exactly 1,398 + n: an 11-byte host needs 1,409 bytes, and one
  // more or less is refused.
  if (!raw || raw->size() < kRawInviteV2 || (*raw)[0] != 2 || raw->size() != kRawInviteV2 + (*raw)[kRawInviteV2 - 1]) {
    return Fail(ErrBadInvite());
  }
  Invite inv;
  size_t at = 1;
  inv.Peer.Sign = take(*raw, at, 32);
  inv.Peer.DH = take(*raw, at, 32);
  inv.OTK = take(*raw, at, 32);
  inv.Pass = take(*raw, at, 16);
  inv.Box = take(*raw, at, 32);
  inv.Notify = take(*raw, at, 32);
  inv.KEM = take(*raw, at, 1184);
  inv.PQHash = take(*raw, at, 32);
  if (!mlkeminc::ParseEncapsulationKey(inv.KEM)) return Fail(ErrBadInvite());
  uint32_t minutes = ReadBigEndian<uint32_t>(ByteView(*raw).subspan(at, 4));
  inv.Expires = int64_t{minutes} * 60;
  at += 5;
  std::string host = AsString(ByteView(*raw).subspan(at));
  if (!HostOK(host)) return Fail(ErrBadInvite());
  inv.Host = CanonHost(host, relays);
  return inv;
}

std::string InviteQR(std::string_view text) {
  // No folding: the payload must carry the invite exactly as it was made.
  Result<Invite> inv = DecodeInvite(text, RelayHosts{});
  if (!inv || !inv->V2()) return std::string(text);
  std::string payload(kMarkV2);
  payload += AsString(inv->raw());
  return payload;
}

std::string InviteQRText(std::string_view payload) {
  // The size test guards the read of the version byte. Nothing past that byte is checked here;
  // DecodeInvite does that on the resulting text.
  if (!payload.starts_with(kMarkV2) || payload.size() <= kMarkV2.size() || payload[kMarkV2.size()] != 2) {
    return std::string(payload);
  }
  std::string text(kMarkV2);
  text += Base64Url(AsBytes(payload.substr(kMarkV2.size())));
  return text;
}

// OTKPub, Pass and Used stay so that findInvite can still tell a used or expired invite from an
// unknown one.
void PendingInvite::wipe() {
  OTK.Wipe();
  KEM.Wipe();
}

NewInviteResult NewInvite(const Identity& me, ByteView box, ByteView notify, std::string_view host, bool in_person,
                          UnixSeconds now) {
  const int64_t lifetime = in_person ? kInPersonInviteLifetime : kInviteLifetime;
  // Integer division cuts to the minute, since raw stores minutes only. With now = 1,000 in
  // person, 1,600 / 60 * 60 gives 1,560, so the invite lasts 560 seconds.
  const int64_t expires = now.Plus(lifetime).count() / 60 * 60;

  crypto::X25519PrivateKey otk = crypto::NewX25519();
  Secret seed(crypto::Rand(64));
  // A fresh 64-byte seed always makes a key; anything else is our fault.
  Result<mlkeminc::DecapsKey> dk = mlkeminc::NewDecapsKey(seed);
  if (!dk) Fatal("invite: ML-KEM seed refused");
  Bytes pass = crypto::Rand(16);
  auto pq_hash = crypto::Sha256(me.PQKey().PublicKey());

  NewInviteResult out;
  Invite& inv = out.Invite;
  inv.Peer.Sign = ToBytes(me.SignKey().PublicKey());
  inv.Peer.DH = ToBytes(me.DHKey().PublicKey());
  inv.OTK = ToBytes(otk.PublicKey());
  inv.Pass = pass;
  inv.Box = ToBytes(box);
  inv.Notify = ToBytes(notify);
  inv.KEM = dk->EncapsulationKey().Bytes();
  inv.PQHash = ToBytes(pq_hash);
  inv.Expires = expires;
  inv.Host = std::string(host);

  PendingInvite& p = out.Pending;
  p.OTKPub = inv.OTK;
  p.OTK = otk.Scalar();
  p.KEM = std::move(seed);
  p.Pass = std::move(pass);
  p.Verified = in_person;
  p.Expires = expires;
  return out;
}

Result<size_t> findInvite(const std::vector<PendingInvite>& pending, ByteView otk_pub, ByteView pass, UnixSeconds now) {
  for (size_t i = 0; i < pending.size(); ++i) {
    const PendingInvite& p = pending[i];
    if (!ConstantTimeEqual(p.OTKPub, otk_pub)) continue;
    // A wrong pass says nothing about the invite's state.
    if (!ConstantTimeEqual(p.Pass, pass)) return Fail(ErrInviteUnknown());
    // An invite that is both used and expired reports as used.
    if (p.Used) return Fail(ErrInviteUsed());
    if (UnixSeconds(p.Expires) < now) return Fail(ErrInviteExpired());
    return i;
  }
  return Fail(ErrInviteUnknown());
}

bool ExpireInvites(std::vector<PendingInvite>& pending, UnixSeconds now) {
  bool changed = false;
  for (PendingInvite& p : pending) {
    // The test for remaining secrets makes a second call return false, so the record is not
    // written again for nothing.
    if (UnixSeconds(p.Expires) < now && (!p.OTK.empty() || !p.KEM.empty())) {
      p.wipe();
      changed = true;
    }
  }
  return changed;
}

std::vector<PendingInvite> PruneInvites(std::vector<PendingInvite> pending, UnixSeconds now) {
  ExpireInvites(pending, now);
  std::erase_if(pending, [&](const PendingInvite& p) {
    // An entry with Expires 1,200 stays through 87,600 and goes at 87,601, provided its Box is
    // empty.
    return UnixSeconds(p.Expires).Plus(kInviteKeepAfterExpiry) < now && p.Box.empty();
  });
  return pending;
}

// The account's invite operations (declared in account.h).

Result<core::Invite> Account::Invite(std::string_view host, bool in_person, UnixSeconds now) {
  if (!Primary()) return Fail(ErrNotPrimary());
  if (!Me) return Fail(Error::New("core: account without identity"));
  // Checked before anything changes: such a host could not be written into
  // the invite's raw form.
  if (!HostOK(host) || host.size() > kMaxInviteHost) return Fail(ErrBadInvite());
  NewInviteResult made = NewInvite(*Me, MyBox(), Notify, host, in_person, now);
  // Every refusal has returned by now, so a failed call leaves Invites as it was.
  Invites = PruneInvites(std::move(Invites), now);
  Invites.push_back(std::move(made.Pending));
  return std::move(made.Invite);
}

// The core:: prefix is needed because the member's own name hides the free function.
bool Account::ExpireInvites(UnixSeconds now) { return core::ExpireInvites(Invites, now); }

}  // namespace zelvo::core
