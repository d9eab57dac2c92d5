/*
 * Builds two accounts that already share a ratchet session, so that tests can start from sealed
 * messages. NewPair makes fresh accounts and hands them to Connect, which runs the key agreement
 * on both ends, stores one ratchet in each new contact and, when asked, passes one message across.
 * RawSeal builds envelopes from such a contact, and Stored gives an account's bytes for
 * comparison.
 */
#include "core/seal_fixture.h"

#include <gtest/gtest.h>

#include <tuple>

#include "base/json.h"
#include "core/session/envelope.h"
#include "core/ids.h"
#include "core/session/ratchet.h"
#include "core/account/sync.h"
#include "core/session/x3dh.h"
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

std::pair<std::shared_ptr<Contact>, std::shared_ptr<Contact>> Connect(Account& a, Account& b, std::string b_id,
                                                                      std::string a_id, bool answered) {
  // B's invite: a one-time X25519 key and an ML-KEM-768 key.
  crypto::X25519PrivateKey one_time = crypto::NewX25519();
  Bytes kem_seed = crypto::Rand(64);
  Bytes kem_key = mlkeminc::NewDecapsKey(kem_seed).value().EncapsulationKey().Bytes();

  // The accepting side runs first, because the responder needs its ephemeral key and KEM
  // ciphertext to reach the same secret. Failures are EXPECT checks since gtest's ASSERT needs a
  // function that returns void.
  auto init = PQXDHInitiate(*a.Me, one_time.PublicKey(), kem_key, b.Me->Bundle());
  EXPECT_TRUE(init) << init.error().Message();
  auto resp = PQXDHRespond(*b.Me, one_time, kem_seed, init->Ephemeral, a.Me->Bundle(), init->KEMCiphertext);
  EXPECT_TRUE(resp) << resp.error().Message();

  auto b_at_a = contactFor(b, std::move(b_id));
  auto a_at_b = contactFor(a, std::move(a_id));
  b_at_a->R = RatchetInitSender(init->SK.view(), init->AD, one_time.PublicKey()).value();
  a_at_b->R = RatchetInitReceiver(one_time, resp->SK.view(), resp->AD);
  a.Contacts.push_back(b_at_a);
  b.Contacts.push_back(a_at_b);

  if (answered) {
    Body hi;
    hi.T = "seen";
    hi.ID = NewID();
    hi.At = 1700000000000;
    hi.Seen = std::vector<std::string>{NewID()};
    // The message goes from a to b because b's ratchet starts as the receiver and cannot encrypt
    // before its first read. Open is given the account and not the contact, so b must already have
    // a in its list.
    auto env = Seal(a, *b_at_a, hi);
    EXPECT_TRUE(env) << env.error().Message();
    Opened o = Open(b, OpenSteps{}, *env, UnixMillis(1700000000001));
    EXPECT_TRUE(o.ok()) << o.error->Message();
  }
  return {b_at_a, a_at_b};
}

Pair NewPair(bool answered) {
  Pair p{NewAccount(), NewAccount(), nullptr, nullptr};
  std::tie(p.bob_at_alice, p.alice_at_bob) = Connect(p.alice, p.bob, "b0b0b0b0b0b0b0b0", "a1a1a1a1a1a1a1a1", answered);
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
  // The body is already encrypted here, so an edit can change the sender key, header or ciphertext
  // that travel, but not the text inside.
  if (edit) edit(n);
  auto env =
      SealEnvelope(AsBytes(json::Encode(n)), to.Peer.DH, to.Notify, HintKind::kMessage, {}, UnixSeconds(1), false);
  EXPECT_TRUE(env) << env.error().Message();
  return *env;
}

}  // namespace zelvo::core::testing
