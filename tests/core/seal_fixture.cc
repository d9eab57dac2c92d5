#include "seal_fixture.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "core/envelope.h"
#include "core/ids.h"
#include "core/ratchet.h"
#include "core/sync.h"
#include "core/x3dh.h"
#include "crypto/random.h"
#include "crypto/x25519.h"
#include "core/mlkeminc/decaps_key.h"

namespace zelvo::core::testing {

namespace {

std::shared_ptr<Contact> contactFor(const Account& peer, std::string id) {
  auto c = std::make_shared<Contact>();
  c->ID = std::move(id);
  c->Name = "peer";
  c->Peer = peer.Me->Bundle();
  c->Box = peer.MyBox();
  c->Notify = peer.Notify;
  c->PeerLv = kProtocolLevel;
  c->PeerPQ = 1;
  c->Added = 1700000000;
  c->SigSent = true;
  return c;
}

}  // namespace

Pair NewPair(bool answered) {
  Pair p{NewAccount(), NewAccount(), nullptr, nullptr};
  // Bob's invite: a one-time X25519 key and an ML-KEM-768 key.
  crypto::X25519PrivateKey one_time = crypto::NewX25519();
  Bytes kem_seed = crypto::Rand(64);
  Bytes kem_key = mlkeminc::NewDecapsKey(kem_seed).value().EncapsulationKey().Bytes();

  auto init = PQXDHInitiate(*p.alice.Me, one_time.PublicKey(), kem_key, p.bob.Me->Bundle());
  EXPECT_TRUE(init) << init.error().Message();
  auto resp = PQXDHRespond(*p.bob.Me, one_time, kem_seed, init->Ephemeral, p.alice.Me->Bundle(), init->KEMCiphertext);
  EXPECT_TRUE(resp) << resp.error().Message();

  p.bob_at_alice = contactFor(p.bob, "b0b0b0b0b0b0b0b0");
  p.alice_at_bob = contactFor(p.alice, "a1a1a1a1a1a1a1a1");
  p.bob_at_alice->R = RatchetInitSender(init->SK.view(), init->AD, one_time.PublicKey()).value();
  p.alice_at_bob->R = RatchetInitReceiver(one_time, resp->SK.view(), resp->AD);
  p.alice.Contacts.push_back(p.bob_at_alice);
  p.bob.Contacts.push_back(p.alice_at_bob);

  if (answered) {
    Body hi;
    hi.T = "seen";
    hi.ID = NewID();
    hi.At = 1700000000000;
    hi.Seen = std::vector<std::string>{NewID()};
    auto env = Seal(p.alice, *p.bob_at_alice, hi);
    EXPECT_TRUE(env) << env.error().Message();
    Opened o = Open(p.bob, OpenSteps{}, *env, 1700000000001);
    EXPECT_TRUE(o.ok()) << o.error->Message();
  }
  return p;
}

std::string Stored(Account& a) {
  auto s = MarshalAccount(a);
  EXPECT_TRUE(s);
  return AsString(s->view());
}

Bytes RawSeal(Account& from, Contact& to, const Body& b, void (*edit)(Inner&)) {
  auto enc = to.R->Encrypt(AsBytes(json::Encode(b)));
  EXPECT_TRUE(enc) << enc.error().Message();
  Inner n;
  n.From = from.Me->Bundle().DH;
  n.Hdr = enc->header;
  n.CT = enc->ciphertext;
  if (edit) edit(n);
  auto env = SealEnvelope(AsBytes(json::Encode(n)), to.Peer.DH, to.Notify, HintKind::kMessage, {}, 1, false);
  EXPECT_TRUE(env) << env.error().Message();
  return *env;
}

}  // namespace zelvo::core::testing
