// Sealing for a contact: the stamps, the level gate, the hello signature,
// handshake records, and that a refused sealing leaves the session as it was.
#include "core/account/seal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/account_fixtures.h"
#include "base/json.h"
#include "core/session/envelope.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/session/sig.h"
#include "core/account/sync.h"
#include "core/seal_fixture.h"

namespace zelvo::core {
namespace {

using testing::NewPair;
using testing::Pair;
using testing::Stored;
using testing::Valid;

using testing::kNow;

// The inner record inside an envelope sealed for `to`.
Inner Peek(Account& to, ByteView env) {
  auto payload = OpenEnvelope(*to.Me, env);
  EXPECT_TRUE(payload);
  return json::Decode<Inner>(AsString(*payload)).value();
}

TEST(Seal, StampsLevelCapabilityAndAck) {
  Pair p = NewPair();
  Body text = Valid("text");
  auto env = Seal(p.alice, *p.bob_at_alice, text);
  ASSERT_TRUE(env) << env.error().Message();
  Opened o = Open(p.bob, {}, *env, UnixMillis(kNow));
  ASSERT_TRUE(o.ok()) << o.error->Message();
  EXPECT_EQ(o.body.Lv, 7);
  EXPECT_EQ(o.body.PQ, 1);
  EXPECT_TRUE(o.body.PQAck);  // Bob's ML-DSA-65 key is known and he is not pending
  EXPECT_TRUE(o.body.PQKey.empty());
  EXPECT_EQ(o.body.Text, "hi");
  // The caller's body got none of the stamps.
  EXPECT_EQ(text.Lv, 0);
  EXPECT_EQ(text.PQ, 0);

  // Without the peer's ML-DSA-65 key, or while pending, no acknowledgement.
  p.bob_at_alice->Peer.PQ.clear();
  o = Open(p.bob, {}, Seal(p.alice, *p.bob_at_alice, text).value(), UnixMillis(kNow));
  ASSERT_TRUE(o.ok());
  EXPECT_FALSE(o.body.PQAck);
}

TEST(Seal, DeviceListVersionGoesAsDV) {
  Pair p = NewPair();
  p.bob_at_alice->Devs = testing::List();
  Opened o = Open(p.bob, {}, Seal(p.alice, *p.bob_at_alice, Valid("text")).value(), UnixMillis(kNow));
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o.body.DV, 3);
}

TEST(Seal, LevelGateForAPeerNeverHeardFrom) {
  Pair p = NewPair();
  p.bob_at_alice->PeerLv = 0;
  const std::string before = Stored(p.alice);
  auto react = Seal(p.alice, *p.bob_at_alice, Valid("react"));
  ASSERT_FALSE(react);
  EXPECT_TRUE(react.error().Is(ErrPeerOld()));
  EXPECT_EQ(Stored(p.alice), before);

  Body voice = Valid("voice");
  Opened o = Open(p.bob, {}, Seal(p.alice, *p.bob_at_alice, voice).value(), UnixMillis(kNow));
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o.body.T, "text");
  EXPECT_EQ(o.body.ID, voice.ID);
  EXPECT_EQ(o.body.Text.size(), 64u);
  EXPECT_FALSE(o.body.Media.has_value());
  EXPECT_EQ(voice.T, "voice");  // the caller's body is untouched
}

TEST(Seal, HelloSignatureUntilThePeerAcknowledges) {
  Pair p = NewPair();
  const Bytes transcript(32, 0x42);
  p.alice.Contacts[0]->SignTr = transcript;

  Opened o = Open(p.bob, {}, Seal(p.alice, *p.bob_at_alice, Valid("text")).value(), UnixMillis(kNow));
  ASSERT_TRUE(o.ok()) << o.error->Message();
  EXPECT_EQ(o.body.PQKey, p.alice.Me->Bundle().PQ);
  EXPECT_TRUE(HybridVerify(p.alice.Me->Bundle(), "hello", transcript, o.body.Sig));

  // Bob's next body carries "pqa" (he knows Alice's key): Alice stops signing.
  Opened back = Open(p.alice, {}, Seal(p.bob, *p.alice_at_bob, Valid("text")).value(), UnixMillis(kNow));
  ASSERT_TRUE(back.ok()) << back.error->Message();
  EXPECT_TRUE(p.bob_at_alice->SignTr.empty());
  o = Open(p.bob, {}, Seal(p.alice, *p.bob_at_alice, Valid("text")).value(), UnixMillis(kNow));
  ASSERT_TRUE(o.ok());
  EXPECT_TRUE(o.body.PQKey.empty());
  EXPECT_TRUE(o.body.Sig.empty());
}

TEST(Seal, HandshakeRecordsRideInTheInnerRecord) {
  Pair p = NewPair();
  Intro intro{.Sign = Bytes(32, 1), .DH = p.alice.Me->Bundle().DH, .EK = Bytes(32, 2), .OTK = Bytes(32, 3),
              .Pass = Bytes(16, 4), .Box = Bytes(32, 5), .Notify = Bytes(32, 6)};
  p.bob_at_alice->SignTr = Bytes(32, 7);  // an intro goes without the hello signature
  auto env = sealOn(p.alice, *p.bob_at_alice, DevID{0}, &*p.bob_at_alice->R, &intro, nullptr, nullptr,
                    Valid("text"));
  ASSERT_TRUE(env) << env.error().Message();
  Inner n = Peek(p.bob, *env);
  ASSERT_TRUE(n.Intro.has_value());
  EXPECT_EQ(n.Intro->Pass, intro.Pass);
  EXPECT_FALSE(n.Reset.has_value());
  EXPECT_FALSE(n.Dev.has_value());
  EXPECT_EQ(n.From, p.alice.Me->Bundle().DH);
  Body b = decryptBody(*p.alice_at_bob->R, n).value();
  EXPECT_TRUE(b.PQKey.empty());
}

// Every refusal, before or after the ratchet step, leaves the sender's
// record byte for byte as it was, so the peer never waits for a message
// that was never sent.
TEST(Seal, RefusalsLeaveTheSessionAsItWas) {
  struct Case {
    const char* name;
    void (*setup)(Pair&);
    Body body;
    DevID device;
    const Error& want;
  };
  Body big = Valid("call");
  big.Call->SDP = std::string(60000, '\x01');  // valid, but six bytes a character once encoded
  Body ungrouped = Valid("text");
  Body bad = Valid("text");
  bad.Text.clear();
  Body pqinit = Valid("pqinit");
  const std::vector<Case> cases = {
      {"invalid body", nullptr, bad, DevID{0}, ErrBody()},
      {"too big for the largest envelope", nullptr, big, DevID{0}, ErrTooBig()},
      {"device not in the list", [](Pair& p) { p.bob_at_alice->Devs = testing::List(2); }, Valid("text"), DevID{5},
       ErrNoDevice()},
      {"no route", [](Pair& p) { p.bob_at_alice->Notify.clear(); }, Valid("text"), DevID{0}, ErrNoDevice()},
      {"group-only contact", [](Pair& p) { p.bob_at_alice->Group = true; }, ungrouped, DevID{0}, ErrGroupOnly()},
      {"seed without a pending start", nullptr, pqinit, DevID{0}, ErrStaleSeed()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p = NewPair();
    if (c.setup) c.setup(p);
    const std::string before = Stored(p.alice);
    auto env = sealOn(p.alice, *p.bob_at_alice, c.device, &*p.bob_at_alice->R, nullptr, nullptr, nullptr, c.body);
    ASSERT_FALSE(env);
    EXPECT_TRUE(env.error().Is(c.want)) << env.error().Message();
    EXPECT_EQ(Stored(p.alice), before);
  }

  // A recipient key that is no usable X25519 key fails only after the
  // ratchet step; the session still stays as it was.
  Pair p = NewPair();
  p.bob_at_alice->Peer.DH = Bytes(32, 0);
  const std::string before = Stored(p.alice);
  auto env = Seal(p.alice, *p.bob_at_alice, Valid("text"));
  ASSERT_FALSE(env);
  EXPECT_EQ(Stored(p.alice), before);
}

TEST(Seal, WithoutSessionOrToOwnDevices) {
  Pair p = NewPair();
  auto none = sealOn(p.alice, *p.bob_at_alice, DevID{0}, nullptr, nullptr, nullptr, nullptr, Valid("text"));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrNoDevice()));

  p.alice.Own = p.bob_at_alice;  // as if it were the own contact
  auto own = Seal(p.alice, *p.bob_at_alice, Valid("text"));
  ASSERT_FALSE(own);
  EXPECT_TRUE(own.error().Is(ErrUseSealTo()));

  Pair linked = NewPair();
  linked.alice.Owner = linked.bob.Me->Bundle();
  auto fromLinked = Seal(linked.alice, *linked.bob_at_alice, Valid("text"));
  ASSERT_FALSE(fromLinked);
  EXPECT_TRUE(fromLinked.error().Is(ErrUseSealTo()));
}

}  // namespace
}  // namespace zelvo::core
