/*
 * Settles which ML-DSA-65 key a contact has, by one of two routes. A pending contact gets it from
 * takeHelloSig, which matches the key to a hash held since the invite, and one left pending too
 * long is removed by ExpirePending. Other contacts exchange it through SigKeyBody and takeSigKey,
 * where already known hashes take the place of that pinned one.
 */
#include "core/account/hello.h"

#include <cstdlib>
#include <utility>

#include "base/secret.h"
#include "core/account/accept.h"
#include "core/errors.h"
#include "core/session/sig.h"
#include "crypto/hash.h"
#include "crypto/mldsa65.h"

namespace zelvo::core {

Bytes sigKeyMsg(ByteView sign, ByteView dh, ByteView pq) { return Concat(sign, dh, pq); }

Status takeHelloSig(Contact& c, const Body& b) {
  if (b.PQKey.size() != crypto::kMldsa65PublicKeySize || c.WaitPQ.size() != 32) return Fail(ErrDecrypt());
  auto h = crypto::Sha256(b.PQKey);
  // The key arrives in the same body as the signature it verifies, so only this match ties it to
  // the invite.
  if (!ConstantTimeEqual(ByteView(h), c.WaitPQ)) return Fail(ErrDecrypt());
  const Bundle signer{c.Peer.Sign, c.Peer.DH, b.PQKey};
  if (!HybridVerify(signer, "hello", c.WaitTr, b.Sig)) return Fail(ErrDecrypt());

  c.Peer.PQ = b.PQKey;
  SecureClear(c.WaitTr);
  c.WaitPQ.clear();
  if (c.QRWait) {
    c.QRWait = false;
    if (c.Trust == 0) c.Trust = 1;
  }
  return {};
}

std::vector<std::string> ExpirePending(Account& a, UnixSeconds now) {
  std::vector<std::string> gone;
  std::erase_if(a.Contacts, [&](const std::shared_ptr<Contact>& c) {
    // The limit is inclusive: at 1,209,600 seconds the contact stays, one second later it goes.
    if (!c || !c->Pending() || now.Since(UnixSeconds(c->Added)) <= kPendingLifetime) return false;
    SecureClear(c->WaitTr);
    SecureClear(c->WaitPQ);
    SecureClear(c->SignTr);
    if (c->R) {
      c->R->Wipe();
      c->R.reset();
    }
    gone.push_back(c->ID);
    return true;
  });
  return gone;
}

std::optional<Body> SigKeyBody(const Account& a, const Contact& c, UnixMillis now) {
  if (!a.Me) std::abort();
  if (c.SigSent || !c.R || !c.R->HasPQ()) return std::nullopt;
  const Bundle mine = a.Me->Bundle();
  Body b = NewBody("sigkey", now);
  b.PQKey = mine.PQ;
  b.Sig = HybridSign(*a.Me, "sigkey", sigKeyMsg(mine.Sign, mine.DH, mine.PQ));
  return b;
}

Status takeSigKey(Account& a, Contact& c, const Body& b) {
  if (b.PQKey.size() != crypto::kMldsa65PublicKeySize) return Fail(ErrSigKey());
  const Bundle signer{c.Peer.Sign, c.Peer.DH, b.PQKey};
  if (!HybridVerify(signer, "sigkey", sigKeyMsg(c.Peer.Sign, c.Peer.DH, b.PQKey), b.Sig)) return Fail(ErrSigKey());
  if (!c.Peer.PQ.empty()) {
    if (!ConstantTimeEqual(c.Peer.PQ, b.PQKey)) return Fail(ErrSigKey());
    return {};
  }
  auto h = crypto::Sha256(b.PQKey);
  // Runs before anything is assigned, so a mismatch leaves the contact as it was. An empty list
  // lets the key in on its signature alone.
  for (const Bytes& k : knownPQ(a, c.Peer.Sign)) {
    if (!ConstantTimeEqual(k, h)) return Fail(ErrSigKey());
  }
  c.Peer.PQ = b.PQKey;
  c.CodeV2 = true;
  return {};
}

}  // namespace zelvo::core
