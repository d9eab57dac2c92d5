/*
 * Rebuilds a contact's session from long-term keys, on the sending and the receiving side, and
 * strips or renews account state around a backup. ResetContact derives a root key, signs the
 * transcript and hands the reset to sealOn; openReset repeats the derivation from the other side.
 * Both must feed resetKey and the ratchet's associated data in the same order, or decryption
 * fails. Restored has to run before ResetContact, because a reset announces the mailbox and
 * notification key the account holds at that moment.
 */
#include "core/account/reset.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "base/encoding.h"
#include "core/account/accept.h"
#include "core/devices/devroute.h"
#include "core/errors.h"
#include "core/groups/groupacc.h"
#include "core/session/kdf.h"
#include "core/names.h"
#include "core/account/pqupgrade.h"
#include "core/session/ratchet.h"
#include "core/account/seal.h"
#include "core/session/sig.h"
#include "crypto/hash.h"
#include "crypto/mldsa65.h"
#include "crypto/random.h"
#include "crypto/x25519.h"

namespace zelvo::core {

namespace {

constexpr int64_t kResetMaxAgeMs = 604'800'000;  // 7 days
constexpr int64_t kResetSkewMs = 600'000;        // 10 minutes
constexpr size_t kResetEKKept = 16;
constexpr std::string_view kResetContext = "reset";

std::string ekHash(ByteView ek) { return Hex(crypto::Sha256(ek)); }

// The contact's post-quantum key, the awaited hash or, failing both, the
// keys other records of the same person hold must all agree with the one
// the reset carries: a reset cannot swap the key it is verified with.
bool pqKeyFits(const Account& a, const Contact& c, const Reset& r) {
  const auto h = crypto::Sha256(r.PQ);
  // The first source that exists decides alone: a stored key is compared in full, an awaited one
  // by its SHA-256, and other records are consulted only when the contact has neither.
  if (!c.Peer.PQ.empty()) return c.Peer.PQ.size() == r.PQ.size() && ConstantTimeEqual(c.Peer.PQ, r.PQ);
  if (!c.WaitPQ.empty()) return c.WaitPQ.size() == 32 && ConstantTimeEqual(c.WaitPQ, h);
  for (const auto& known : knownPQ(a, c.Peer.Sign)) {
    if (!ConstantTimeEqual(known, h)) return false;
  }
  return true;
}

// Whether the reset falls outside the accepted time window or is not newer
// than what the contact has seen.
bool stale(const Contact& c, const Reset& r, UnixMillis now) {
  const UnixMillis at(r.At);
  // Both ends are accepted: with now = 1,000,000,000 the window runs from 395,200,000 to
  // 1,000,600,000.
  if (at < now.Minus(kResetMaxAgeMs) || at > now.Plus(kResetSkewMs)) return true;
  // An equal At is stale too, so one reset is not applied twice. PeerAt gets ten minutes of slack:
  // with PeerAt = 5,000,000 a reset at 4,400,000 passes this line and one at 4,399,999 does not.
  if (c.ResetAt >= r.At || at < UnixMillis(c.PeerAt).Minus(kResetSkewMs)) return true;
  const std::string ek = ekHash(r.EK);
  for (const std::string& seen : c.ResetEK) {
    if (seen == ek) return true;
  }
  return false;
}

// Both shared secrets of the reset key, in order; the first is wiped when
// the second fails.
Result<Secret> resetKey(const crypto::X25519PrivateKey& k1, ByteView p1, const crypto::X25519PrivateKey& k2,
                        ByteView p2) {
  Result<Secret> s1 = crypto::DH(k1, p1);
  if (!s1) return Fail(s1.error());
  Result<Secret> s2 = crypto::DH(k2, p2);
  if (!s2) {
    s1->Wipe();
    return Fail(s2.error());
  }
  // The order of the secrets is part of the key: identity key first, ephemeral key second, on both
  // sides. Swapping them on one side would give a different root.
  return ikdf(kResetLabel, {s1->span(), s2->span()});
}

void dropAllRatchets(Account& a) {
  for (auto& c : a.Contacts) {
    if (!c) continue;
    SecureClear(c->SignTr);
    dropRatchets(*c);
  }
  if (a.Own) dropRatchets(*a.Own);
}

}  // namespace

bool wellFormed(const Reset& r) {
  for (const Bytes* b : {&r.Sign, &r.DH, &r.EK, &r.Box, &r.Notify, &r.To}) {
    if (b->size() != 32) return false;
  }
  return r.PQ.size() == crypto::kMldsa65PublicKeySize && r.At > 0 && r.Sig.size() == kHybridSigSize;
}

std::array<uint8_t, 32> resetTranscript(const Reset& r) {
  const auto pq = crypto::Sha256(r.PQ);
  // After the label come seven 32-byte values and this tail of 8 + 1 bytes, 233 bytes in all. The
  // fixed sizes checked by wellFormed are what keep the field boundaries unambiguous.
  Bytes tail;
  AppendBigEndian(tail, static_cast<uint64_t>(r.At));
  tail.push_back(r.Wait ? 0x01 : 0x00);
  return crypto::Sha256({AsBytes(kResetLabel), r.Sign, r.DH, pq, r.EK, r.Box, r.Notify, r.To, tail});
}

Result<Bytes> ResetContact(Account& a, Contact& c, UnixMillis now) {
  if (!a.Primary()) return Fail(ErrNotPrimary());  // 1
  if (!a.Me) std::abort();
  const Identity& me = *a.Me;
  if (c.Peer.Sign.size() != 32 || c.Peer.DH.size() != 32) return Fail(ErrBadInvite());  // 2

  crypto::X25519PrivateKey ephemeral = crypto::NewX25519();  // 3
  Result<Secret> root = resetKey(me.DHKey(), c.Peer.DH, ephemeral, c.Peer.DH);
  if (!root) return Fail(root.error());
  const Bundle mine = me.Bundle();  // 4
  Result<Ratchet> r = RatchetInitSender(root->view(), Concat(mine.Sign, mine.DH, c.Peer.Sign, c.Peer.DH), c.Peer.DH);
  root->Wipe();
  if (!r) return Fail(r.error());

  Reset s;  // 5
  s.Sign = mine.Sign;
  s.DH = mine.DH;
  s.PQ = mine.PQ;
  s.EK = ToBytes(ephemeral.PublicKey());
  s.Box = a.MyBox();
  s.Notify = a.Notify;
  s.To = c.Peer.DH;
  s.At = now.count();
  // With Wait set, openReset keeps the transcript as the contact's SignTr, so the contact signs it
  // in its later bodies. This side stores the same bytes in WaitTr below.
  s.Wait = c.Pending();
  const auto transcript = resetTranscript(s);
  s.Sig = HybridSign(me, kResetContext, transcript);

  Contact kept = c;  // 6
  c.R = std::move(*r);
  // Must be empty before sealOn runs, which would otherwise add PQKey and a signature over the old
  // transcript to the reset's body.
  c.SignTr.clear();  // the kept copy still holds it; wiped below once sent
  c.SigSent = true;
  if (s.Wait) {
    c.WaitTr = ToBytes(transcript);
    c.Added = ToSeconds(now).count();  // the pending contact's waiting time starts again
  }

  Body b = NewBody("reset", now);  // 7
  b.Name = a.Name;
  b.Web = a.Web;
  Result<Bytes> env = sealOn(a, c, DevID{0}, &*c.R, nullptr, &s, nullptr, b);
  if (!env) {  // 8
    c = std::move(kept);
    return Fail(env.error());
  }
  // The envelope exists, so the old session can no longer be put back. WaitTr is wiped only when a
  // new one replaced it; otherwise c still holds the same value.
  if (kept.R) kept.R->Wipe();
  SecureClear(kept.SignTr);
  if (s.Wait) SecureClear(kept.WaitTr);
  return std::move(*env);
}

Opened openReset(Account& a, UnixMillis now, const Inner& n) {
  if (!a.Me) std::abort();
  const Identity& me = *a.Me;
  if (!n.Reset || !wellFormed(*n.Reset) || !crypto::SameX25519Key(n.Reset->DH, n.From)) {  // 1
    return Opened::Refused(ErrDecrypt());
  }
  const Reset& r = *n.Reset;
  const Bundle mine = me.Bundle();
  if (!crypto::SameX25519Key(r.To, mine.DH)) return Opened::Refused(ErrDecrypt());  // 2

  std::shared_ptr<Contact> stored = byDH(a, r.DH);  // 3
  if (!stored || !crypto::SameX25519Key(stored->Peer.Sign, r.Sign)) return Opened::Refused(ErrUnknownSender());
  if (stale(*stored, r, now)) return Opened::Refused(ErrResetStale());  // 4, 5
  if (!pqKeyFits(a, *stored, r)) return Opened::Refused(ErrDecrypt());  // 6

  const auto transcript = resetTranscript(r);  // 7
  // Sign and DH come from the stored contact but PQ from the reset itself, so this check depends
  // on pqKeyFits having passed.
  if (!HybridVerify(Bundle{stored->Peer.Sign, stored->Peer.DH, r.PQ}, kResetContext, transcript, r.Sig)) {
    return Opened::Refused(ErrDecrypt());
  }
  Result<Secret> root = resetKey(me.DHKey(), r.DH, me.DHKey(), r.EK);
  if (!root) return Opened::Refused(ErrDecrypt());

  // 8. The responder's first ratchet key is the identity key itself; the
  // ratchet replaces it with a fresh one as soon as the first message is
  // read, so it never reaches the stored record.
  Ratchet ratchet =
      RatchetInitReceiver(me.DHKey(), root->view(), Concat(stored->Peer.Sign, stored->Peer.DH, mine.Sign, mine.DH));
  root->Wipe();

  // A failed decryption leaves the ratchet unspecified, which does no harm to the stored session
  // because this ratchet belongs to the call.
  Result<Body> body = decryptBody(ratchet, n);  // 9
  if (!body || body->T != "reset") {
    ratchet.Wipe();
    return Opened::Refused(ErrDecrypt());
  }
  Body& b = *body;

  // 10. Applied to a copy, which replaces the stored contact as a whole.
  Contact c = *stored;
  c.R = std::move(ratchet);
  c.Box = r.Box;
  c.Notify = r.Notify;
  if (c.Peer.PQ.empty()) {
    c.Peer.PQ = r.PQ;
    if (!c.Pending()) c.CodeV2 = true;
    SecureClear(c.WaitTr);
    c.WaitPQ.clear();
    if (c.QRWait) {
      c.QRWait = false;
      if (c.Trust == 0) c.Trust = 1;
    }
  }
  c.ResetAt = r.At;
  c.ResetEK.push_back(ekHash(r.EK));
  if (c.ResetEK.size() > kResetEKKept) {
    c.ResetEK.erase(c.ResetEK.begin(), c.ResetEK.end() - static_cast<std::ptrdiff_t>(kResetEKKept));
  }
  // With Wait, the transcript becomes the SignTr that sealOn signs into bodies for device 0.
  // Without it, a PQAck ends that signing by clearing SignTr, and a SignTr not yet acknowledged
  // stays.
  if (r.Wait) {
    SecureClear(c.SignTr);
    c.SignTr = ToBytes(transcript);
  } else if (b.PQAck) {
    SecureClear(c.SignTr);
  } else if (c.SignTr.empty()) {
    c.SigSent = false;
  }
  notePQ(a, c, n.Hdr, b);
  // A body dated ahead counts as now, and an older one never moves PeerAt back: PeerAt 900, now
  // 1,000 and b.At 1,500 give 1,000.
  c.PeerAt = std::max(c.PeerAt, std::min(now.count(), b.At));
  if (b.Lv > c.PeerLv) {
    c.PeerLv = b.Lv;
  } else if (b.Lv == 0 && c.PeerLv == 0) {
    c.PeerLv = 1;
  }
  if (std::string name = cleanName(b.Name); !name.empty() && c.Name.empty()) c.Name = std::move(name);
  c.Web = b.Web;
  c.From = DevID{0};

  if (stored->R) stored->R->Wipe();
  SecureWipe(stored->SignTr);
  SecureWipe(stored->WaitTr);
  *stored = std::move(c);
  return Opened{stored, std::move(b), std::nullopt};
}

Result<Account> BackupCopy(Account& a) {
  if (!a.Primary()) return Fail(ErrNotPrimary());
  Result<Account> copy = [&]() -> Result<Account> {
    Result<Secret> stored = MarshalAccount(a);  // a Secret: wiped on every path
    if (!stored) return Fail(stored.error());
    return UnmarshalAccount(stored->view());
  }();
  if (!copy) return Fail(copy.error());
  copy->Invites.clear();
  copy->Old.clear();
  copy->Redo.clear();
  dropAllRatchets(*copy);
  return copy;
}

Result<std::vector<Secret>> Restored(Account& a) {
  if (!a.Primary()) return Fail(ErrNotPrimary());
  std::vector<Secret> done;
  // Collected first, because the current BoxSecret is overwritten and Old is cleared further down.
  done.push_back(a.BoxSecret);
  for (const OldBox& old : a.Old) {
    if (old.Secret.size() == 32) done.push_back(old.Secret);
  }
  a.BoxSecret = Secret(crypto::Rand(32));  // assignment wipes the old secret
  SecureWipe(a.Notify);
  a.Notify = crypto::Rand(32);
  a.Invites.clear();
  a.Old.clear();
  a.Redo.clear();
  dropAllRatchets(a);
  return done;
}

}  // namespace zelvo::core
