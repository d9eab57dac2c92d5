/*
 * Turns an invite into a contact on both sides of the exchange. Accept checks the invite, runs the
 * key agreement, starts a sending ratchet and seals a hello that carries the introduction;
 * openIntro finds the pending invite, repeats the agreement with its stored secrets and decrypts
 * that hello. For version 2 both sides hash the same transcript, which binds the signature to the
 * keys of this invite. Each side builds its contact separately and appends it to the account as
 * one of its last steps, once nothing can fail any more.
 */
#include "core/account/accept.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "base/secret.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/mlkeminc/decaps_key.h"
#include "core/names.h"
#include "core/account/pqupgrade.h"
#include "core/session/ratchet.h"
#include "core/account/seal.h"
#include "core/session/sig.h"
#include "core/session/triple.h"
#include "core/session/x3dh.h"
#include "crypto/hash.h"
#include "crypto/mldsa65.h"
#include "crypto/x25519.h"

namespace zelvo::core {

namespace {

constexpr size_t kKEMCiphertextSize = 1088;

// Every field an invite's raw form fixes has its size; otherwise the
// introduction built from it could never be taken by the inviter.
bool wellFormedV2(const Invite& inv) {
  return inv.V2() && inv.Peer.valid() && inv.OTK.size() == 32 && inv.Pass.size() == 16 && inv.Box.size() == 32 &&
         inv.Notify.size() == 32;
}

// Version 1 demands that both post-quantum fields are empty, so a damaged version 2 invite cannot
// pass as version 1.
bool wellFormedV1(const Invite& inv) {
  return inv.KEM.empty() && inv.PQHash.empty() && inv.Peer.valid() && inv.OTK.size() == 32 &&
         inv.Pass.size() == 16 && inv.Box.size() == 32 && inv.Notify.size() == 32;
}

// Starts the post-quantum half of a new session from the agreement's SK
// and locks the session to it.
bool startLocked(Ratchet& r, bool alice, ByteView sk) {
  Key32 key = pqAuthKey(sk);
  if (!r.StartPQ(alice, key.view())) return false;
  r.PQLock = true;
  return true;
}

// The smaller nonzero of two timers; 0 when both are 0.
int64_t smallerTimer(int64_t x, int64_t y) {
  // Zero means no timer, so it must not win the minimum: (0, 60) gives 60, (30, 60) gives 30.
  if (x == 0) return y;
  if (y == 0) return x;
  return std::min(x, y);
}

bool hasContactWithDH(const Account& a, ByteView dh) {
  return std::any_of(a.Contacts.begin(), a.Contacts.end(),
                     [&](const std::shared_ptr<Contact>& c) { return c && ConstantTimeEqual(c->Peer.DH, dh); });
}

// A group invite may only be used by the member it was made for, with the
// signing key the group knows for that member.
bool groupMemberOK(const Account& a, const PendingInvite& p, const Intro& in) {
  // The intro's DH key must be the one the invite was made for. The first member with that key
  // then decides: a different signing key refuses, as does an unknown group or a key that is not
  // in it.
  if (!ConstantTimeEqual(in.DH, p.To)) return false;
  for (const std::shared_ptr<GroupState>& g : a.Groups) {
    if (!g || g->ID != p.Group) continue;
    for (const Member& m : g->Members) {
      if (ConstantTimeEqual(m.DH, in.DH)) return ConstantTimeEqual(m.Sign, in.Sign);
    }
    return false;
  }
  return false;
}

}  // namespace

std::vector<Bytes> knownPQ(const Account& a, ByteView sign) {
  std::vector<Bytes> out;
  for (const std::shared_ptr<Contact>& c : a.Contacts) {
    if (!c || c->Peer.PQ.size() != crypto::kMldsa65PublicKeySize || !ConstantTimeEqual(c->Peer.Sign, sign)) continue;
    auto h = crypto::Sha256(c->Peer.PQ);
    out.emplace_back(h.begin(), h.end());
  }
  return out;
}

// in.Sig is left out because it is made over this hash. Every other field used here must be filled
// in before the call, and the order of the fields must be the same on both sides.
Bytes introTranscript(const Intro& in, ByteView kem_key, ByteView pq_hash) {
  auto kem_hash = crypto::Sha256(kem_key);
  auto h = crypto::Sha256({in.Sign, in.DH, in.PQ, in.EK, in.OTK, in.Pass, in.Box, in.Notify, in.KEMCT,
                           ByteView(kem_hash), pq_hash});
  return Bytes(h.begin(), h.end());
}

Status checkInvite(const Account& a, UnixSeconds now, const Invite& inv) {
  if (!a.Me) std::abort();
  if (now > UnixSeconds(inv.Expires)) return Fail(ErrInviteExpired());
  if (ConstantTimeEqual(inv.Peer.DH, a.Me->DHKey().PublicKey())) return Fail(ErrOwnInvite());
  if (hasContactWithDH(a, inv.Peer.DH)) return Fail(ErrAlreadyContact());
  // Contacts with the inviter's DH key were refused above, so these are other contacts sharing its
  // signing key. Once a post-quantum key is known for that signing key, a version 1 invite is
  // refused, and a version 2 invite must match every known hash.
  std::vector<Bytes> known = knownPQ(a, inv.Peer.Sign);
  if (known.empty()) return {};
  if (!inv.V2()) return Fail(ErrBadInvite());
  for (const Bytes& h : known) {
    if (!ConstantTimeEqual(h, inv.PQHash)) return Fail(ErrBadInvite());
  }
  return {};
}

Result<Accepted> Accept(Account& a, const Invite& inv, bool scanned, UnixMillis now) {
  if (!a.Me) std::abort();  // an account record always holds its identity
  const Identity& me = *a.Me;
  if (!a.Primary()) return Fail(ErrNotPrimary());  // 1
  const bool v2 = wellFormedV2(inv);               // 2
  if (!v2 && !(a.Test.AllowV1ForTest && wellFormedV1(inv))) return Fail(ErrBadInvite());
  if (Status s = checkInvite(a, ToSeconds(now), inv); !s) return Fail(s.error());  // 3

  const Bundle mine = me.Bundle();
  Intro in;  // 5
  in.Sign = mine.Sign;
  in.DH = mine.DH;
  in.OTK = inv.OTK;
  in.Pass = inv.Pass;
  in.Box = a.MyBox();
  in.Notify = a.Notify;

  auto c = std::make_shared<Contact>();  // 6
  c->ID = NewID().substr(0, 16);
  c->Host = inv.Host;
  c->Peer.Sign = inv.Peer.Sign;
  c->Peer.DH = inv.Peer.DH;
  c->Box = inv.Box;
  c->Notify = inv.Notify;
  // A scanned version 2 invite does not raise Trust at once; it only sets QRWait. Only a scanned
  // version 1 invite starts at 1.
  c->Trust = v2 ? 0 : (scanned ? 1 : 0);  // 4
  c->QRWait = v2 && scanned;
  c->Added = ToSeconds(now).count();
  c->Timer = a.DefaultTimer;

  // 7
  Result<Agreement> ag = v2 ? PQXDHInitiate(me, inv.OTK, inv.KEM, inv.Peer) : X3DHInitiate(me, inv.OTK, inv.Peer);
  if (!ag) return Fail(ErrBadInvite());
  in.EK = ag->Ephemeral;
  if (v2) {
    in.KEMCT = ag->KEMCiphertext;
    in.PQ = mine.PQ;
    // Computed only now because the transcript covers EK, KEMCT and PQ, which are set just above.
    // openIntro rebuilds it from the received intro, so changing one of these fields afterwards
    // would break the signature check.
    Bytes tr = introTranscript(in, inv.KEM, inv.PQHash);
    in.Sig = HybridSign(me, "intro", tr);
    c->SigSent = true;
    // Moved only after signing. The contact keeps the transcript because the inviter signs the
    // same bytes under "hello".
    c->WaitTr = std::move(tr);
    c->WaitPQ = inv.PQHash;
    c->PeerPQ = 1;
  }

  // 8-10; the agreement's SK wipes itself when `ag` goes.
  Result<Ratchet> r = RatchetInitSender(ag->SK.view(), ag->AD, inv.OTK);
  if (!r) return Fail(ErrBadInvite());
  if (v2 && !startLocked(*r, true, ag->SK.view())) return Fail(ErrBadInvite());
  // Wiped only after startLocked, which still derives the post-quantum key from it.
  ag->SK.Wipe();
  c->R = std::move(*r);  // 11

  Body hello = NewBody("hello", now);
  hello.Name = a.Name;
  hello.Web = a.Web;
  if (a.DefaultTimer != 0) hello.Timer = a.DefaultTimer;

  // 12: the contact is not in the list yet, so a failure leaves nothing.
  Result<Bytes> env = sealOn(a, *c, DevID{0}, &*c->R, &in, nullptr, nullptr, hello);
  if (!env) return Fail(env.error());

  a.Contacts.push_back(c);  // 13
  return Accepted{std::move(c), std::move(*env)};
}

Opened openIntro(Account& a, UnixMillis now, const Inner& n) {
  if (!a.Me) std::abort();
  const Identity& me = *a.Me;
  if (!n.Intro) return Opened::Refused(ErrDecrypt());
  const Intro& in = *n.Intro;
  const UnixSeconds now_s = ToSeconds(now);

  // The DH key inside the intro must equal the sender key of the enclosing record, so an intro
  // cannot be presented under another sender's key.
  if (in.Sign.size() != 32 || in.DH.size() != 32 || !ConstantTimeEqual(in.DH, n.From) || in.Box.size() != 32 ||  // 1
      in.Notify.size() != 32) {
    return Opened::Refused(ErrDecrypt());
  }
  if (hasContactWithDH(a, in.DH)) return Opened::Refused(ErrInviteUsed());  // 2
  Result<size_t> found = findInvite(a.Invites, in.OTK, in.Pass, now_s);  // 3
  if (!found) return Opened::Refused(found.error());
  // A reference into a.Invites, used until the end of the function; nothing may add or remove
  // invites before then.
  PendingInvite& p = a.Invites[*found];
  // The version comes from the stored invite, not from the intro, so a sender cannot choose
  // version 1 for an invite made with a KEM key.
  const bool v2 = !p.KEM.empty();
  if (!v2 && !a.Test.AllowV1ForTest) return Opened::Refused(ErrDecrypt());  // 4
  if (!p.Group.empty() && !groupMemberOK(a, p, in)) return Opened::Refused(ErrDecrypt());  // 5

  bool shape = v2 ? in.PQ.size() == crypto::kMldsa65PublicKeySize && in.Sig.size() == kHybridSigSize &&  // 6
                        in.EK.size() == 32 && in.KEMCT.size() == kKEMCiphertextSize
                  : in.KEMCT.empty() && in.PQ.empty() && in.Sig.empty();
  if (!shape) return Opened::Refused(ErrDecrypt());

  // Same rule as in checkInvite, seen from the inviter: a post-quantum key already known for this
  // signing key must match, and version 1 is refused if there is one.
  std::vector<Bytes> known = knownPQ(a, in.Sign);  // 7
  if (v2) {
    auto h = crypto::Sha256(in.PQ);
    for (const Bytes& k : known) {
      if (!ConstantTimeEqual(k, h)) return Opened::Refused(ErrDecrypt());
    }
  } else if (!known.empty()) {
    return Opened::Refused(ErrDecrypt());
  }

  Result<crypto::X25519PrivateKey> otk = crypto::X25519PrivateKey::FromScalar(p.OTK.view());  // 8
  if (!otk) return Opened::Refused(ErrInviteUsed());
  std::optional<mlkeminc::DecapsKey> dk;
  if (v2) {
    Result<mlkeminc::DecapsKey> made = mlkeminc::NewDecapsKey(p.KEM.view());
    if (!made) return Opened::Refused(ErrInviteUsed());
    dk.emplace(std::move(*made));
  }

  const Bundle peer{in.Sign, in.DH, in.PQ};  // 9
  Bytes tr;
  // Starts as a failure; both branches below replace it.
  Result<Agreement> ag = Fail(ErrDecrypt());
  if (v2) {
    auto own_pq_hash = crypto::Sha256(me.PQKey().PublicKey());
    // Uses the inviter's own KEM key and PQ hash instead of values from the intro. They equal
    // inv.KEM and inv.PQHash on the acceptor's side, so a signature made for another invite does
    // not verify.
    tr = introTranscript(in, dk->EncapsulationKey().Bytes(), own_pq_hash);
    if (!HybridVerify(peer, "intro", tr, in.Sig)) return Opened::Refused(ErrDecrypt());
    ag = PQXDHRespond(me, *otk, p.KEM.view(), in.EK, peer, in.KEMCT);
  } else {
    ag = X3DHRespond(me, *otk, in.EK, peer);
  }
  if (!ag) return Opened::Refused(ErrDecrypt());

  Ratchet r = RatchetInitReceiver(*otk, ag->SK.view(), ag->AD);  // 10
  if (v2 && !startLocked(r, false, ag->SK.view())) return Opened::Refused(ErrDecrypt());
  ag->SK.Wipe();

  // The first use of the agreed keys: if the two sides derived different secrets, decryption fails
  // here, before the account is touched.
  Result<Body> hello = decryptBody(r, n);  // 11
  if (!hello || hello->T != "hello") return Opened::Refused(ErrDecrypt());

  auto c = std::make_shared<Contact>();  // 13 (built before 12 so nothing can fail after it)
  c->ID = NewID().substr(0, 16);
  c->Name = cleanName(hello->Name);
  c->Peer = peer;
  c->Box = in.Box;
  c->Notify = in.Notify;
  c->Trust = p.Verified ? 1 : 0;
  c->R = std::move(r);
  c->Added = now_s.count();
  c->Group = !p.Group.empty();
  c->Web = hello->Web;
  c->PeerPQ = hello->PQ;
  c->SigSent = v2;
  if (v2) c->SignTr = std::move(tr);
  c->HelloIn = true;
  // With a default of 60 and a hello timer of 3600 the contact gets 60; with a default of 0 it
  // gets 3600. A hello with Lv 0 always gives 0, whatever the default.
  c->Timer = hello->Lv != 0 ? smallerTimer(a.DefaultTimer, hello->Timer.value_or(0)) : 0;
  c->PeerLv = hello->Lv != 0 ? hello->Lv : 1;
  // A peer clock running ahead is capped at the local time: At = 2000 at now = 1500 stores 1500.
  // Zero or negative values store 0.
  c->PeerAt = hello->At > 0 ? std::min(now.count(), hello->At) : 0;

  p.Used = true;  // 12
  // Must come after the last reads of p's secrets and of its Verified and Group fields above.
  p.wipe();
  a.Contacts.push_back(c);
  return Opened{std::move(c), std::move(*hello), std::nullopt};
}

}  // namespace zelvo::core
