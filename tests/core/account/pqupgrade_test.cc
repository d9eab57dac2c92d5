// The post-quantum upgrade of a classic session (starter rule, seeds sent
// and sent again, crossed starts, the lock), the key merge, the mailbox
// rotation and the test switches; and the whole life of a session between
// two accounts in memory.
#include "core/account/pqupgrade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/account_fixtures.h"
#include "base/json.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/account/open.h"
#include "core/account/seal.h"
#include "core/account/sync.h"
#include "crypto/random.h"
#include "core/ratchet_session.h"
#include "core/seal_fixture.h"

namespace zelvo::core {
namespace {

using testing::NewPair;
using testing::Pair;
using testing::Valid;

using testing::kNow;

// The two sides of a pair by the starter rule.
struct Sides {
  Account* low;   // starts the upgrade
  Contact* high_at_low;
  Account* high;  // answers
  Contact* low_at_high;
};

Sides BySides(Pair& p) {
  if (startsUpgrade(p.alice, *p.bob_at_alice)) {
    return {&p.alice, p.bob_at_alice.get(), &p.bob, p.alice_at_bob.get()};
  }
  return {&p.bob, p.alice_at_bob.get(), &p.alice, p.bob_at_alice.get()};
}

// A pair whose session is classic on both sides: the fixture's first
// message may already have carried a seed, so the halves are dropped.
Pair ClassicPair() {
  Pair p = NewPair();
  p.bob_at_alice->R->resetPQ();
  p.alice_at_bob->R->resetPQ();
  return p;
}

Body Send(Account& from, Contact& to, Account& at, const Body& b, const OpenSteps& steps = {}) {
  auto env = Seal(from, to, b);
  EXPECT_TRUE(env) << env.error().Message();
  if (!env) return Body{};
  Opened o = Open(at, steps, *env, UnixMillis(kNow));
  EXPECT_TRUE(o.ok()) << o.error->Message();
  return o.body;
}

TEST(PQUpgrade, OnlyTheLowerKeyStarts) {
  Pair p = ClassicPair();
  Sides s = BySides(p);
  Body from_high = Send(*s.high, *s.low_at_high, *s.low, Valid("text"));
  EXPECT_TRUE(from_high.Seed.empty());
  EXPECT_FALSE(s.low_at_high->R->HasPQ());

  Body from_low = Send(*s.low, *s.high_at_low, *s.high, Valid("text"));
  ASSERT_EQ(from_low.Seed.size(), 32u);
  EXPECT_TRUE(s.high_at_low->R->PQWait);
  EXPECT_EQ(PQStatus(*s.high_at_low), "upgrading");
  // The answering side started from the same seed and does not wait.
  EXPECT_TRUE(s.low_at_high->R->HasPQ());
  EXPECT_FALSE(s.low_at_high->R->PQWait);
  EXPECT_EQ(s.low_at_high->R->PQID, s.high_at_low->R->PQID);
}

TEST(PQUpgrade, NoStartWithoutCapabilityOrTwice) {
  Pair p = ClassicPair();
  Sides s = BySides(p);
  s.high_at_low->PeerPQ = 0;
  EXPECT_FALSE(PQStart(*s.low, *s.high_at_low, UnixMillis(kNow)));
  EXPECT_TRUE(Send(*s.low, *s.high_at_low, *s.high, Valid("text")).Seed.empty());

  s.high_at_low->PeerPQ = 1;
  std::optional<Body> start = PQStart(*s.low, *s.high_at_low, UnixMillis(kNow));
  ASSERT_TRUE(start);
  EXPECT_EQ(start->T, "pqinit");
  EXPECT_EQ(start->At, kNow);
  EXPECT_FALSE(PQStart(*s.low, *s.high_at_low, UnixMillis(kNow)));   // the session has its half now
  EXPECT_FALSE(PQStart(*s.high, *s.low_at_high, UnixMillis(kNow)));  // never on the answering side

  // The start goes out as a "pqinit" while it still is the pending one...
  Body got = Send(*s.low, *s.high_at_low, *s.high, *start);
  EXPECT_EQ(got.T, "pqinit");
  EXPECT_EQ(got.Seed, start->Seed);
  // ...and is refused once it no longer is.
  s.high_at_low->R->resetPQ();
  auto stale = Seal(*s.low, *s.high_at_low, *start);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().Is(ErrStaleSeed()));
}

TEST(PQUpgrade, SameSeedTwiceStartsNothingNew) {
  Pair p = ClassicPair();
  Sides s = BySides(p);
  Body b = Send(*s.low, *s.high_at_low, *s.high, Valid("text"));
  ASSERT_EQ(b.Seed.size(), 32u);
  const std::string after_first = Json(*s.low_at_high->R);
  pqInitRecv(*s.high, *s.low_at_high, b.Seed);
  EXPECT_EQ(Json(*s.low_at_high->R), after_first);
}

TEST(PQUpgrade, SeedIsSentAgainUntilThePeerTakesItUp) {
  Pair p = ClassicPair();
  Sides s = BySides(p);
  // The first seed is lost on the way.
  ASSERT_TRUE(Seal(*s.low, *s.high_at_low, Valid("text")));
  const Bytes seed = ToBytes(s.high_at_low->R->PQSeed.view());
  EXPECT_TRUE(Send(*s.low, *s.high_at_low, *s.high, Valid("text")).Seed.empty());

  // A classic answer from a capable peer arms the resend.
  Send(*s.high, *s.low_at_high, *s.low, Valid("text"));
  EXPECT_TRUE(s.high_at_low->R->PQAgain);
  Body again = Send(*s.low, *s.high_at_low, *s.high, Valid("text"));
  EXPECT_EQ(again.Seed, seed);
  EXPECT_FALSE(s.high_at_low->R->PQAgain);

  // Now the answer has a post-quantum part: no resend, and the wait ends.
  Send(*s.high, *s.low_at_high, *s.low, Valid("text"));
  EXPECT_FALSE(s.high_at_low->R->PQAgain);
  EXPECT_FALSE(s.high_at_low->R->PQWait);
  EXPECT_TRUE(Send(*s.low, *s.high_at_low, *s.high, Valid("text")).Seed.empty());
}

// Both sides started (the higher side as an older program would): the
// lower side ignores the higher side's seed, the higher side drops its own
// start and answers the lower side's.
TEST(PQUpgrade, CrossedStartsSettleOnTheLowerKey) {
  Pair p = ClassicPair();
  Sides s = BySides(p);
  const Bytes high_seed = crypto::Rand(32);
  ASSERT_TRUE(s.low_at_high->R->startFromSeed(high_seed, true));
  Body high_init;
  high_init.T = "pqinit";
  high_init.ID = NewID();
  high_init.At = kNow;
  high_init.Seed = high_seed;

  auto from_low = Seal(*s.low, *s.high_at_low, Valid("text"));
  auto from_high = Seal(*s.high, *s.low_at_high, high_init);
  ASSERT_TRUE(from_low && from_high);
  const Key32 low_id = s.high_at_low->R->PQID;

  ASSERT_TRUE(Open(*s.low, {}, *from_high, UnixMillis(kNow)).ok());
  EXPECT_EQ(s.high_at_low->R->PQID, low_id);  // its own start stands
  EXPECT_TRUE(s.high_at_low->R->PQWait);

  ASSERT_TRUE(Open(*s.high, {}, *from_low, UnixMillis(kNow)).ok());
  EXPECT_EQ(s.low_at_high->R->PQID, low_id);  // answered the lower side's seed
  EXPECT_FALSE(s.low_at_high->R->PQWait);
}

TEST(PQUpgrade, Status) {
  Contact c;
  EXPECT_EQ(PQStatus(c), "classic");
  c.PeerPQ = 1;
  EXPECT_EQ(PQStatus(c), "upgrading");
  Pair p = ClassicPair();
  EXPECT_EQ(PQStatus(*p.bob_at_alice), "upgrading");
  p.bob_at_alice->PeerPQ = 0;
  EXPECT_EQ(PQStatus(*p.bob_at_alice), "classic");
  ASSERT_TRUE(p.bob_at_alice->R->startFromSeed(Bytes(32, 1), false));
  EXPECT_EQ(PQStatus(*p.bob_at_alice), "upgrading");
  p.bob_at_alice->R->PQLock = true;
  EXPECT_EQ(PQStatus(*p.bob_at_alice), "pq");
}

TEST(MergeKeys, NewKeysReplaceTheOldOnes) {
  Pair p = NewPair();
  Contact& old = *p.bob_at_alice;
  old.Name = "Bob";
  old.Timer = 300;
  old.Trust = 1;
  old.Direct = true;
  old.CodeV2 = true;
  old.SignTr = Bytes(32, 7);
  old.Sess[DevID{2}].R = *old.R;
  old.Sess[DevID{2}].BoxSec = Secret(Bytes(32, 3));

  Pair fresh = NewPair();
  auto newer = fresh.bob_at_alice;
  newer->ID = "c0c0c0c0c0c0c0c0";
  newer->Name = "Robert";
  newer->Sess[DevID{4}].Box = Bytes(32, 4);
  newer->Added = 1800000000;
  p.alice.Contacts.push_back(newer);

  MergeKeys(p.alice, old, *newer);
  EXPECT_EQ(old.Peer, fresh.bob.Me->Bundle());
  EXPECT_EQ(old.Box, fresh.bob.MyBox());
  EXPECT_EQ(json::Encode(*old.R), json::Encode(*newer->R));
  EXPECT_EQ(old.Trust, 2);
  EXPECT_FALSE(old.Direct);
  EXPECT_FALSE(old.CodeV2);
  EXPECT_TRUE(old.SignTr.empty());
  EXPECT_EQ(old.Name, "Bob");
  EXPECT_EQ(old.Timer, 300);
  EXPECT_EQ(old.Added, 1700000000);  // the newer record is not pending
  EXPECT_FALSE(old.Sess.contains(DevID{2}));
  EXPECT_TRUE(old.Sess.contains(DevID{4}));
  ASSERT_EQ(p.alice.Contacts.size(), 1u);
  EXPECT_EQ(p.alice.Contacts[0]->ID, "b0b0b0b0b0b0b0b0");
}

TEST(RotateBox, OldSecretKeptForAWeek) {
  Account a = NewAccount();
  const Bytes before = ToBytes(a.BoxSecret.view());
  const Bytes old_addr = a.MyBox();
  Body b = RotateBox(a, UnixMillis(kNow));
  ASSERT_EQ(a.Old.size(), 1u);
  EXPECT_EQ(ToBytes(a.Old.back().Secret.view()), before);
  EXPECT_EQ(a.Old.back().Until, kNow / 1000 + 604800);
  EXPECT_EQ(b.T, "box");
  EXPECT_EQ(b.At, kNow);
  EXPECT_TRUE(validID(b.ID));
  EXPECT_EQ(b.Box->Addr, a.MyBox());
  EXPECT_NE(b.Box->Addr, old_addr);
  EXPECT_TRUE(b.Validate());
}

TEST(TestSwitches, LevelAndPreLevelSealing) {
  Pair p = NewPair();
  p.alice.Test.AsLevelForTest = 4;
  EXPECT_EQ(Send(p.alice, *p.bob_at_alice, p.bob, Valid("text")).Lv, 4);
  EXPECT_EQ(p.alice_at_bob->PeerLv, 7);  // a level only grows
  EXPECT_EQ(Send(p.bob, *p.alice_at_bob, p.alice, Valid("text")).Lv, kProtocolLevel) << "only Alice's switch is on";

  p.alice.Test = TestSwitches{};
  p.alice.Test.AsPreStage5 = true;
  Body hello = Valid("hello");
  hello.Timer = 300;
  Body got = Send(p.alice, *p.bob_at_alice, p.bob, hello);
  EXPECT_EQ(got.Lv, 0);
  EXPECT_FALSE(got.Timer.has_value());
}

// Two accounts in memory: a classic session, crossed starts, the upgrade
// up to the lock, every body kind both ways out of order on the locked
// session, and a mailbox rotation.
TEST(Session, WholeLife) {
  Pair p = ClassicPair();
  Sides s = BySides(p);
  ASSERT_EQ(PQStatus(*s.high_at_low), "upgrading");
  ASSERT_TRUE(s.low_at_high->R->startFromSeed(crypto::Rand(32), true));  // the crossed start

  for (int round = 0; round < 60 && (PQStatus(*s.high_at_low) != "pq" || PQStatus(*s.low_at_high) != "pq");
       ++round) {
    Send(*s.low, *s.high_at_low, *s.high, Valid("text"));
    Send(*s.high, *s.low_at_high, *s.low, Valid("seen"));
  }
  ASSERT_EQ(PQStatus(*s.high_at_low), "pq");
  ASSERT_EQ(PQStatus(*s.low_at_high), "pq");

  OpenSteps steps;
  steps.openGroup = [](Account&, Contact&, DevID, UnixMillis, Body b) -> Result<Body> { return b; };
  steps.takeSigKey = [](Account&, Contact&, const Body&) -> Status { return {}; };
  steps.takeDevices = [](Account&, Contact&, const DeviceList&) -> Status { return {}; };
  struct Way {
    Account* from;
    Contact* to;
    Account* at;
  };
  for (Way w : {Way{&p.alice, p.bob_at_alice.get(), &p.bob}, Way{&p.bob, p.alice_at_bob.get(), &p.alice}}) {
    std::vector<std::pair<std::string, Bytes>> sent;
    for (std::string_view k : kBodyKinds) {
      if (k == "pqinit" || k == "reset" || k == "sync") continue;
      auto env = Seal(*w.from, *w.to, Valid(std::string(k)));
      ASSERT_TRUE(env) << k << ": " << env.error().Message();
      sent.emplace_back(std::string(k), *env);
    }
    std::reverse(sent.begin(), sent.end());
    std::rotate(sent.begin(), sent.begin() + 7, sent.end());
    for (auto& [kind, env] : sent) {
      Opened o = Open(*w.at, steps, env, UnixMillis(kNow));
      ASSERT_TRUE(o.ok()) << kind << ": " << o.error->Message();
      EXPECT_EQ(o.body.T, kind);
    }
  }

  Body box = RotateBox(p.bob, UnixMillis(kNow));
  Send(p.bob, *p.alice_at_bob, p.alice, box);
  EXPECT_EQ(p.bob_at_alice->Box, p.bob.MyBox());
  EXPECT_EQ(Send(p.alice, *p.bob_at_alice, p.bob, Valid("text")).T, "text");
}

}  // namespace
}  // namespace zelvo::core
