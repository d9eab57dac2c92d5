/*
 * Derives one session key on two devices from a single intro and turns it into a double ratchet.
 * The initiator runs devxInit, which completes the intro, then devxSender; the responder passes
 * that intro to devxResp, then devxReceiver. Both sides meet in devxTranscript and devxKDF, so the
 * order of arguments there must match. DevxKeys carries the result between the two steps and
 * serves for one ratchet, because its key is wiped there.
 */
#include "core/devices/devhandshake.h"

#include <algorithm>
#include <span>
#include <utility>

#include "base/encoding.h"
#include "base/unix_time.h"
#include "core/mlkeminc/encapsulation_key.h"
#include "core/session/kdf.h"
#include "core/session/triple.h"
#include "crypto/hash.h"
#include "crypto/x25519.h"

namespace zelvo::core {

namespace {

constexpr size_t kPrintSize = 16;

// ikdf consumes its parts: it gets a copy of the transcript, which stays
// the ratchet's associated data.
Secret devxKDF(Secret& dh1, Secret& dh2, Secret& kem, const std::array<uint8_t, 32>& transcript) {
  std::array<uint8_t, 32> t = transcript;
  return ikdf(kDevXLabel, {dh1.span(), dh2.span(), kem.span(), std::span<uint8_t>(t)});
}

// Starts the post-quantum half from the session key and locks it on.
Status startPQ(Ratchet& r, const Secret& sk, bool initiator) {
  // The key is derived from sk here, so callers wipe sk only after this returns.
  Key32 key = pqAuthKey(sk.view());
  if (Status s = r.StartPQ(initiator, key.view()); !s) return s;
  r.PQLock = true;
  return {};
}

}  // namespace

std::array<uint8_t, 32> devxTranscript(const Bundle& initiator, const Bundle& responder, ByteView from_dh,
                                       ByteView to_dh, ByteView to_kem, const DevIntro& n) {
  Bytes t;
  // 13 label bytes, four account keys (128), two device keys (64), the KEM key hash, EK and the CT
  // hash (96), then three 8-byte numbers (24) make 325.
  t.reserve(325);
  Append(t, AsBytes(kDevXLabel));
  Append(t, initiator.Sign);
  Append(t, initiator.DH);
  Append(t, responder.Sign);
  Append(t, responder.DH);
  Append(t, from_dh);
  Append(t, to_dh);
  Append(t, crypto::Sha256(to_kem));
  Append(t, n.EK);
  Append(t, crypto::Sha256(n.CT));
  AppendBigEndian(t, n.From.v);
  AppendBigEndian(t, n.To.v);
  AppendBigEndian(t, static_cast<uint64_t>(n.At));
  return crypto::Sha256(t);
}

Result<DevxKeys> devxInit(const Identity& me, DevIntro& n, const Bundle& mine, const Device& target,
                          const Bundle& peer) {
  auto kem_key = mlkeminc::ParseEncapsulationKey(target.KEM);  // 1
  if (!kem_key) return Fail(kem_key.error());
  crypto::X25519PrivateKey eph = crypto::NewX25519();  // 2
  Result<Secret> dh1 = crypto::DH(me.DHKey(), target.DH);  // 3
  if (!dh1) return Fail(dh1.error());
  Result<Secret> dh2 = crypto::DH(eph, target.DH);
  if (!dh2) return Fail(dh2.error());  // dh1 wipes itself as it goes
  mlkeminc::Encapsulation enc = kem_key->Encapsulate();  // 4
  // EK and CT must be in n before the transcript hashes them; the caller must have set From, To
  // and At by then too.
  n.EK = ToBytes(eph.PublicKey());  // 5
  n.CT = std::move(enc.ciphertext);
  DevxKeys out;  // 6, 7
  out.transcript = devxTranscript(mine, peer, me.Bundle().DH, target.DH, target.KEM, n);
  out.sk = devxKDF(*dh1, *dh2, enc.sharedSecret, out.transcript);
  return out;
}

Result<DevxKeys> devxResp(const Identity& me, const mlkeminc::DecapsKey& kem, ByteView sender, const DevIntro& n,
                          const Bundle& peer, const Bundle& mine) {
  Result<Secret> shared = kem.Decaps(n.CT);  // 1
  if (!shared) return Fail(shared.error());
  // X25519 gives the same value from either side, so these two equal the initiator's dh1 and dh2.
  // Swapping them would change the key.
  Result<Secret> dh1 = crypto::DH(me.DHKey(), sender);  // 2
  if (!dh1) return Fail(dh1.error());
  Result<Secret> dh2 = crypto::DH(me.DHKey(), n.EK);
  if (!dh2) return Fail(dh2.error());
  DevxKeys out;  // 3, 4
  // The peer is the initiator here, so its bundle and device key come first, as on its own side.
  out.transcript = devxTranscript(peer, mine, sender, me.Bundle().DH, kem.EncapsulationKey().Bytes(), n);
  out.sk = devxKDF(*dh1, *dh2, *shared, out.transcript);
  return out;
}

Result<Ratchet> devxSender(DevxKeys& keys, ByteView target_dh) {
  Result<Ratchet> r = RatchetInitSender(keys.sk.view(), keys.transcript, target_dh);
  if (r) {
    if (Status s = startPQ(*r, keys.sk, true); !s) {
      r->Wipe();
      r = Fail(s.error());
    }
  }
  keys.sk.Wipe();
  return r;
}

Result<Ratchet> devxReceiver(DevxKeys& keys, const Identity& me) {
  Ratchet r = RatchetInitReceiver(me.DHKey(), keys.sk.view(), keys.transcript);
  Status s = startPQ(r, keys.sk, false);
  keys.sk.Wipe();
  if (!s) {
    r.Wipe();
    return Fail(s.error());
  }
  return r;
}

bool devxMineWins(UnixMillis mine, UnixMillis theirs, ByteView my_key, ByteView their_key) {
  // Exactly 600,000 ms apart still goes to the key comparison; at 600,001 the later intro wins.
  // The two tests mirror each other, so swapping the sides flips the answer.
  if (mine.Since(theirs) > kIntroSkewMs) return true;
  if (theirs.Since(mine) > kIntroSkewMs) return false;
  return std::ranges::lexicographical_compare(my_key, their_key);
}

Bytes idPrint(ByteView sign) {
  auto h = crypto::Sha256(sign);
  return Bytes(h.begin(), h.begin() + kPrintSize);
}

std::string hexs(ByteView ek) { return Hex(crypto::Sha256(ek)); }

}  // namespace zelvo::core
