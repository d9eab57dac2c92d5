/*
 * Packs a linking attempt's values into scannable text, reads them back, and runs the one-packet
 * key agreement that gives both devices a session. The waiting side makes a LinkWait and shows its
 * code; the scanning side goes through ParseLinkCode, TakeKey when NeedKey says so, and LinkJoin,
 * whose packet ends up in Accept. Both ends feed X, RV, Exp and KEM into newLinkSess, so a
 * difference in one of them fails the confirmation check. Readers use fixed offsets and must
 * change together with the writers.
 */
#include "core/link/link_code.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/fatal.h"
#include "core/errors.h"
#include "core/mlkeminc/encapsulation_key.h"
#include "core/names.h"
#include "core/patterns.h"
#include "crypto/hash.h"
#include "crypto/hkdf.h"
#include "crypto/random.h"

namespace zelvo::core {
namespace {

constexpr std::string_view kPrefixV1 = "ZLL1:";
constexpr std::string_view kPrefixV2 = "ZLL2:";
constexpr std::string_view kKeyMagic = "ZLLK";
constexpr std::string_view kJoinMagic = "ZLL1";
// 1 version byte + 32 X + 32 RV + 4 expiry + 1,184 KEM key + 1 host length = 1,254; version 2 has
// a 32-byte hash in place of the key, which gives 102.
constexpr size_t kFixedV1 = 1254;
constexpr size_t kFixedV2 = 102;
constexpr size_t kMaxHost = 255;
constexpr size_t kKEMSize = 1184;
constexpr size_t kCiphertextSize = 1088;
// Join packet: magic, ephemeral key, KEM ciphertext, confirmation value.
constexpr size_t kJoinKeyAt = 4;
constexpr size_t kJoinCtAt = kJoinKeyAt + 32;
// 36 + 1,088 = 1,124, so the confirmation value ends at 1,156 and LinkJoin leaves the rest of the
// packet zero.
constexpr size_t kJoinConfirmAt = kJoinCtAt + kCiphertextSize;
// How far a code's expiry may lie on either side of the reader's clock.
constexpr int64_t kScanGraceMs = 600'000;
// A fresh code expires 120 s ahead of its maker's clock, so 720 s leaves room for a reader's clock
// that is 600 s slow.
constexpr int64_t kAheadLimitMs = 720'000;
// Accept runs on the device that set the expiry, so this covers a late packet rather than a
// difference between two clocks.
constexpr int64_t kAcceptGraceMs = 30'000;

void append(Bytes& out, ByteView part) { out.insert(out.end(), part.begin(), part.end()); }

void putExp(Bytes& out, UnixSeconds exp) { AppendBigEndian(out, static_cast<uint32_t>(exp.count())); }

Bytes sha256(ByteView b) {
  auto d = crypto::Sha256(b);
  return Bytes(d.begin(), d.end());
}

// Does no bounds check: the caller must have proved the length first, as ParseLinkCode does.
Bytes take(ByteView raw, size_t at, size_t n) { return Bytes(raw.begin() + at, raw.begin() + at + n); }

Secret boxSecret(const Bytes& rv, std::string_view label) { return crypto::HKDF(rv, {}, label, 32); }

bool startsWith(ByteView b, std::string_view magic) {
  return b.size() >= magic.size() && std::equal(magic.begin(), magic.end(), b.begin());
}

// A key the agreement can use: 32 bytes and not a low-order point.
bool x25519Usable(ByteView key) { return crypto::DH(crypto::NewX25519(), key).has_value(); }

UnixMillis expiryMs(const LinkCode& c) { return ToMillis(c.Exp); }

}  // namespace

Bytes LinkCode::rawV2() const {
  // The length goes into one byte, where 256 would be stored as 0 and ParseLinkCode would refuse
  // the code.
  if (Host.size() > kMaxHost) Fatal("link: host longer than 255 bytes");
  Bytes out;
  out.reserve(kFixedV2 + Host.size());
  out.push_back(2);
  append(out, X);
  append(out, RV);
  putExp(out, Exp);
  append(out, KEMHash);
  out.push_back(static_cast<uint8_t>(Host.size()));
  append(out, AsBytes(Host));
  return out;
}

Bytes LinkCode::raw() const {
  if (Host.size() > kMaxHost) Fatal("link: host longer than 255 bytes");
  if (KEM.size() != kKEMSize) Fatal("link: a version-1 code needs the whole KEM key");
  Bytes out;
  out.reserve(kFixedV1 + Host.size());
  out.push_back(1);
  append(out, X);
  append(out, RV);
  putExp(out, Exp);
  append(out, KEM);
  out.push_back(static_cast<uint8_t>(Host.size()));
  append(out, AsBytes(Host));
  return out;
}

std::string LinkCode::Text() const { return std::string(kPrefixV2) + Base64Url(rawV2()); }

std::string LinkCode::TextV1() const { return std::string(kPrefixV1) + Base64Url(raw()); }

std::string_view LinkCode::host(const RelayHosts& relays) const { return AddressHost(Host, relays); }

std::string LinkCode::Encode(const RelayHosts& relays) const {
  std::string link = "https://";
  link += host(relays);
  // What follows the # is a URL fragment, which a browser leaves out of its request, so opening
  // the link does not send the rendezvous secret to the web server.
  link += "/l#";
  link += Text();
  return link;
}

Secret LinkCode::CompBox() const { return boxSecret(RV, "zelvo-link-box-c"); }
Secret LinkCode::PhoneBox() const { return boxSecret(RV, "zelvo-link-box-p"); }
Secret LinkCode::KeyBox() const { return boxSecret(RV, "zelvo-link-box-k"); }

Result<Bytes> LinkCode::KeyPacket() const {
  if (KEM.size() != kKEMSize) return Fail(ErrLink());
  Bytes packet(kLinkPacketSize, 0);
  std::copy(kKeyMagic.begin(), kKeyMagic.end(), packet.begin());
  std::copy(KEM.begin(), KEM.end(), packet.begin() + kKeyMagic.size());
  return packet;
}

Status LinkCode::TakeKey(ByteView packet) {
  if (KEMHash.size() != 32 || packet.size() != kLinkPacketSize || !startsWith(packet, kKeyMagic)) {
    return Fail(ErrLink());
  }
  ByteView key = packet.subspan(kKeyMagic.size(), kKEMSize);
  ByteView filler = packet.subspan(kKeyMagic.size() + kKEMSize);
  if (!std::all_of(filler.begin(), filler.end(), [](uint8_t b) { return b == 0; })) return Fail(ErrLink());
  // The key arrives through the relay but the hash came with the scanned code, so a different key
  // put in the box is refused here.
  if (!ConstantTimeEqual(sha256(key), KEMHash)) return Fail(ErrLink());
  if (!mlkeminc::ParseEncapsulationKey(key)) return Fail(ErrLink());
  // Assigned last, so that a refusal above leaves KEM untouched.
  KEM = ToBytes(key);
  return {};
}

std::optional<LinkQR> splitLinkQR(std::string_view text) {
  text = TrimSpace(text);
  if (LinkCodeOK(text)) {
    if (text.size() > kMaxLinkCodeText) return std::nullopt;
    return LinkQR{std::string(text), ""};
  }
  std::optional<LinkAddress> address = ParseLinkAddress(text);
  if (!address || address->code.size() > kMaxLinkCodeText) return std::nullopt;
  return LinkQR{std::string(address->code), std::string(address->host)};
}

Result<LinkCode> ParseLinkCode(std::string_view text, UnixMillis now, const RelayHosts& relays) {
  std::optional<LinkQR> qr = splitLinkQR(text);
  if (!qr) return Fail(ErrLinkCode());
  const bool v2 = qr->code.starts_with(kPrefixV2);
  const size_t fixed = v2 ? kFixedV2 : kFixedV1;
  // Both prefixes are five characters long, so one substr serves either version; the version byte
  // inside must then agree with the prefix.
  Result<Bytes> raw = Unbase64Url(std::string_view(qr->code).substr(kPrefixV2.size()), Base64Mode::kStrict);
  // The size test must come before the indexing. The last fixed byte is the host length and
  // nothing may follow the host: a version-2 code with an 11-byte host has 11 at offset 101 and
  // must be 113 bytes long.
  if (!raw || raw->size() < fixed || (*raw)[0] != (v2 ? 2 : 1) || raw->size() != fixed + (*raw)[fixed - 1]) {
    return Fail(ErrLinkCode());
  }
  LinkCode c;
  c.X = take(*raw, 1, 32);
  c.RV = take(*raw, 33, 32);
  c.Exp = UnixSeconds(ReadBigEndian<uint32_t>(ByteView(*raw).subspan(65, 4)));
  c.Host.assign(raw->begin() + fixed, raw->end());
  if (v2) {
    c.KEMHash = take(*raw, 69, 32);
  } else {
    c.KEM = take(*raw, 69, kKEMSize);
    c.KEMHash = sha256(c.KEM);
  }
  if (!HostOK(c.Host)) return Fail(ErrLinkCode());
  // A link address must point at the relay its code names.
  if (!qr->host.empty() && CanonHost(qr->host, relays) != CanonHost(c.Host, relays)) {
    return Fail(ErrLinkCode());
  }
  if (!v2 && !mlkeminc::ParseEncapsulationKey(c.KEM)) return Fail(ErrLinkCode());
  if (!x25519Usable(c.X)) return Fail(ErrLinkCode());
  // For an expiry of T + 120 s, the two tests pass on a clock from T - 600 s to T + 720 s, both
  // ends included.
  if (expiryMs(c) > now.Plus(kAheadLimitMs)) return Fail(ErrLinkCode());
  if (now > expiryMs(c).Plus(kScanGraceMs)) return Fail(ErrLinkExpired());
  return c;
}

Result<LinkJoined> LinkJoin(UnixMillis now, const LinkCode& code) {
  if (now > expiryMs(code).Plus(kScanGraceMs)) return Fail(ErrLinkExpired());
  if (code.KEM.empty()) return Fail(ErrLinkCode());
  Result<mlkeminc::EncapsulationKey768> kem = mlkeminc::ParseEncapsulationKey(code.KEM);
  if (!kem) return Fail(ErrLinkCode());
  crypto::X25519PrivateKey eph = crypto::NewX25519();
  Result<Secret> dh = crypto::DH(eph, code.X);
  if (!dh) return Fail(ErrLinkCode());
  mlkeminc::Encapsulation enc = kem->Encapsulate();
  auto [session, confirm] = newLinkSess(eph.PublicKey(), enc.ciphertext, std::move(*dh), code,
                                        std::move(enc.sharedSecret), LinkRole::kJoining);
  Bytes packet(kLinkPacketSize, 0);
  std::copy(kJoinMagic.begin(), kJoinMagic.end(), packet.begin());
  std::copy(eph.PublicKey().begin(), eph.PublicKey().end(), packet.begin() + kJoinKeyAt);
  std::copy(enc.ciphertext.begin(), enc.ciphertext.end(), packet.begin() + kJoinCtAt);
  std::copy(confirm.begin(), confirm.end(), packet.begin() + kJoinConfirmAt);
  confirm.Wipe();
  return LinkJoined{std::move(session), std::move(packet)};
}

LinkWait newLinkWait(std::string host, Bytes rv, std::optional<mlkeminc::DecapsKey> kem, UnixMillis now) {
  crypto::X25519PrivateKey dh = crypto::NewX25519();
  if (!kem) {
    Secret seed(64);
    crypto::Rand(seed.span());
    Result<mlkeminc::DecapsKey> made = mlkeminc::NewDecapsKey(seed);
    if (!made) Fatal("link: a 64-byte seed makes a KEM key");
    kem = std::move(*made);
  }
  LinkCode code;
  code.X = ToBytes(dh.PublicKey());
  code.RV = std::move(rv);
  code.KEM = kem->EncapsulationKey().Bytes();
  code.KEMHash = sha256(code.KEM);
  code.Exp = ToSeconds(now).Plus(kLinkCodeLifeSeconds);
  code.Host = std::move(host);
  return LinkWait(std::move(code), std::move(dh), std::move(*kem));
}

LinkWait NewLinkWait(std::string host, UnixMillis now) {
  return newLinkWait(std::move(host), crypto::Rand(32), std::nullopt, now);
}

void LinkWait::clear() {
  dh_.reset();
  kem_.reset();
}

LinkWait LinkWait::Renew(UnixMillis now) {
  // Taken out before clear() would destroy it. A moved-from optional still counts as filled, so it
  // is clear() that makes this wait refuse packets. After a successful Accept there is no key left
  // to hand on, and newLinkWait makes a fresh one.
  std::optional<mlkeminc::DecapsKey> kem = std::move(kem_);
  clear();
  return newLinkWait(code_.Host, code_.RV, std::move(kem), now);
}

Result<LinkSess> LinkWait::Accept(ByteView packet, UnixMillis now) {
  if (!dh_ || !kem_) return Fail(ErrLink());
  if (now > expiryMs(code_).Plus(kAcceptGraceMs)) return Fail(ErrLinkExpired());
  if (packet.size() != kLinkPacketSize || !startsWith(packet, kJoinMagic)) return Fail(ErrLink());
  ByteView eph = packet.subspan(kJoinKeyAt, 32);
  ByteView ct = packet.subspan(kJoinCtAt, kCiphertextSize);
  Result<Secret> dh = crypto::DH(*dh_, eph);
  if (!dh) return Fail(ErrLink());
  // ML-KEM answers an altered ciphertext of the right length with an unrelated secret instead of
  // an error, so such a packet is caught by the confirmation value below.
  Result<Secret> kem_secret = kem_->Decaps(ct);
  if (!kem_secret) return Fail(ErrLink());  // `dh` wipes itself
  auto [session, confirm] =
      newLinkSess(eph, ct, std::move(*dh), code_, std::move(*kem_secret), LinkRole::kWaiting);
  const bool match = ConstantTimeEqual(confirm, packet.subspan(kJoinConfirmAt, 32));
  confirm.Wipe();
  if (!match) {
    session.Wipe();
    return Fail(ErrLink());
  }
  // Done only after the match: clearing earlier would let one bad packet end the attempt.
  clear();
  return std::move(session);
}

}  // namespace zelvo::core
