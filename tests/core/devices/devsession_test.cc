// Device sessions in a world of two accounts, each with a phone and a
// desktop: every pair of devices exchanges every kind of body, intros
// cross at the edges of the tie-break window, an unanswered intro rides
// again after an hour, failed seals leave nothing behind, and intros are
// taken only inside their time window and only once.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "core/devices/devhandshake.h"
#include "core/devices/devroute.h"
#include "core/devices/devslots.h"
#include "core/devices/opendev.h"
#include "core/devices/world.h"
#include "core/handshake_fixture.h"
#include "core/errors.h"

namespace zelvo::core {
namespace {

using testing::InnerOf;
using testing::Seq;
using testing::Stored;
using testing::Text;
using testing::World;

// The expected digest was worked out with Python's hashlib from the field
// table, every field in order:
//   t = b"zelvo-devx-v1" + init_sign + init_dh + resp_sign + resp_dh
//       + from_dh + to_dh + sha256(to_kem) + ek + sha256(ct)
//       + pack('>Q', from) + pack('>Q', to) + pack('>q', at)
//   sha256(t).hexdigest()
// with the keys bytes 0..31, 32..63, 64..95, 96..127, 128..159 and 160..191,
// to_kem 1,184 bytes of 0x42, ek bytes 192..223, ct 1,088 bytes of 0x24,
// from 7, to 0x0123456789abcdef, at 1700000000123; t is 325 bytes long.
TEST(DevxTranscript, KnownDigestOverEveryField) {
  const Bundle init{Seq(0, 32), Seq(32, 32), Bytes(1952, 1)};
  const Bundle resp{Seq(64, 32), Seq(96, 32), Bytes(1952, 2)};
  const DevIntro n{DevID{7}, DevID{0x0123456789abcdef}, Seq(192, 32), Bytes(1088, 0x24), 1700000000123, Bytes(16, 9)};
  const Bytes kem(1184, 0x42);
  const auto want = devxTranscript(init, resp, Seq(128, 32), Seq(160, 32), kem, n);
  EXPECT_EQ(Hex(want), "b834ae8f67cbf1fffd4edcd57a53d465634136dc800bee37b7ee654ea4acabbf");

  Bundle other_pq = init;  // the ML-DSA keys and the fingerprint are not part of it
  other_pq.PQ[0] ^= 1;
  DevIntro other_id = n;
  other_id.ID[0] ^= 1;
  EXPECT_EQ(devxTranscript(other_pq, resp, Seq(128, 32), Seq(160, 32), kem, n), want);
  EXPECT_EQ(devxTranscript(init, resp, Seq(128, 32), Seq(160, 32), kem, other_id), want);
}

TEST(DeviceSessions, EveryPairExchangesEveryKind) {
  World w;
  std::vector<Account> linked;
  for (int round = 0; round < 2; ++round) {  // the first round opens the sessions
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        if (i == j) continue;
        Account& from = *w.Devices(i);
        Account& to = *w.Devices(j);
        const bool own = World::SameAccount(from, to);
        std::vector<Body> bodies = {own ? testing::ReadMark(w.now) : Text("hello", w.now)};
        Body box = NewBody("box", w.now);
        box.Box = BoxRef{testing::Fill(static_cast<uint8_t>(16 * i + j), 32)};
        bodies.push_back(box);
        if (own && from.Primary() && round == 0) {  // a newer own list: another device was linked
          linked.push_back(testing::LinkNew(from, 11, w.now));
          bodies.push_back(DevicesBody(from, w.now).value());
        }
        for (const Body& b : bodies) {
          SCOPED_TRACE(std::to_string(i) + "→" + std::to_string(j) + " " + b.T);
          Opened o = w.Deliver(to, w.MustSeal(from, to, b));
          w.Tick();
          ASSERT_TRUE(o.ok()) << o.error->Message();
          EXPECT_EQ(o.contact.get(), &World::At(to, from));
          EXPECT_EQ(o.contact->From, from.DevID);
          EXPECT_EQ(o.body.T, b.T);
          EXPECT_EQ(o.body.ID, b.ID);
        }
        // The announced mailbox is where the next message to that device goes.
        std::optional<RouteTo> r = Route(World::At(to, from), from.DevID);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->box, box.Box->Addr);
      }
    }
  }
}

// The handshake's keys: both ends agree on the associated data, which is
// the transcript, not zeros left behind by the key derivation.
TEST(DeviceSessions, AssociatedDataIsTheTranscript) {
  World w;
  Opened o = w.Pass(w.ad, w.bd);
  ASSERT_TRUE(o.ok()) << o.error->Message();
  const Ratchet* mine = Session(World::At(w.ad, w.bd), w.bd.DevID);
  const Ratchet* theirs = Session(World::At(w.bd, w.ad), w.ad.DevID);
  ASSERT_TRUE(mine && theirs);
  EXPECT_EQ(mine->AD.size(), 32u);
  EXPECT_EQ(mine->AD, theirs->AD);
  EXPECT_NE(mine->AD, Bytes(32, 0));
  EXPECT_TRUE(mine->PQLock && theirs->PQLock);
  EXPECT_TRUE(mine->HasPQ());
}

// Alice's and Bob's desktops seal their first messages to each other
// before either hears from the other. The later intro wins when they are
// more than 600,000 ms apart, else the one with the smaller key; the loser
// takes the winner's session, and what it sent on its own before opens on
// the winner through the replaced session.
TEST(DeviceSessions, CrossingIntrosAtTheTieBreakEdges) {
  for (int64_t delta : {600'000, -600'000, 600'001, -600'001, 0}) {
    SCOPED_TRACE(delta);
    World w;
    const UnixMillis base = w.now;
    const UnixMillis ta = base.Plus(std::max<int64_t>(0, -delta));
    const UnixMillis tb = base.Plus(std::max<int64_t>(0, delta));
    w.now = ta;
    Bytes from_a = w.MustSeal(w.ad, w.bd, Text("a1", w.now));
    w.now = tb;
    Bytes from_b = w.MustSeal(w.bd, w.ad, Text("b1", w.now));

    bool a_wins = std::abs(delta) > 600'000 ? ta > tb
                                            : std::ranges::lexicographical_compare(w.ad.Me->Bundle().DH,
                                                                                   w.bd.Me->Bundle().DH);
    Account& winner = a_wins ? w.ad : w.bd;
    Account& loser = a_wins ? w.bd : w.ad;
    w.now = std::max(ta, tb).Plus(1);
    Bytes late = w.MustSeal(loser, winner, Text("on the losing session", w.now));  // no intro: within the hour
    EXPECT_FALSE(InnerOf(winner, late).Dev.has_value());

    Opened at_b = w.Deliver(w.bd, from_a);
    ASSERT_TRUE(at_b.ok()) << at_b.error->Message();
    Opened at_a = w.Deliver(w.ad, from_b);
    ASSERT_TRUE(at_a.ok()) << at_a.error->Message();
    const DevSess& kept = World::At(winner, loser).Sess.at(loser.DevID);
    EXPECT_TRUE(kept.LostR.has_value());
    EXPECT_TRUE(kept.Out.has_value());
    EXPECT_FALSE(World::At(loser, winner).Sess.at(winner.DevID).Out.has_value());

    Opened o = w.Deliver(winner, late);  // through the replaced session: the intro stays unanswered
    ASSERT_TRUE(o.ok()) << o.error->Message();
    EXPECT_EQ(o.body.Text, "on the losing session");
    EXPECT_TRUE(World::At(winner, loser).Sess.at(loser.DevID).Out.has_value());
    for (int k = 0; k < 2; ++k) {  // the winner's session carries both ways from now on
      ASSERT_TRUE(w.Pass(loser, winner).ok());
      ASSERT_TRUE(w.Pass(winner, loser).ok());
    }
    EXPECT_FALSE(World::At(winner, loser).Sess.at(loser.DevID).Out.has_value());
  }
}

// The loser of a crossing still has its own intro unanswered an hour later
// and attaches it again. The winner opens that repeat on the session kept
// for the loser; once that session is gone (here: dropped while the clock
// ran a week ahead, then set back) the repeat is stale, changes nothing,
// and is never taken as a new handshake.
TEST(DeviceSessions, RepeatedLosingIntroNeedsTheKeptSession) {
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "lost session kept" : "lost session gone");
    World w;
    const UnixMillis ta = w.now;
    const UnixMillis tb = ta.Plus(600'001);  // later by more than the window: Bob's desktop wins
    Bytes first = w.MustSeal(w.ad, w.bd, Text("a1", ta));
    w.now = tb;
    Bytes from_b = w.MustSeal(w.bd, w.ad, Text("b1", w.now));
    w.now = ta.Plus(3'600'000);
    Bytes repeat = w.MustSeal(w.ad, w.bd, Text("a2", w.now));
    const Inner i1 = InnerOf(w.bd, first);
    const Inner i2 = InnerOf(w.bd, repeat);
    ASSERT_TRUE(i1.Dev && i2.Dev);
    ASSERT_EQ(i2.Dev->EK, i1.Dev->EK) << "the same intro, attached again";

    w.Tick();
    ASSERT_TRUE(w.Deliver(w.bd, first).ok());
    ASSERT_TRUE(w.Deliver(w.ad, from_b).ok());
    Contact& alice = World::At(w.bd, w.ad);
    ASSERT_TRUE(alice.Sess.at(w.ad.DevID).LostR.has_value());
    if (!kept) pruneLost(alice, w.ad.DevID, w.now.Plus(604'800'000 + 3'600'001));
    ASSERT_EQ(alice.Sess.at(w.ad.DevID).LostR.has_value(), kept);

    const std::string before = Stored(w.bd);
    Opened o = w.Deliver(w.bd, repeat);
    if (kept) {
      ASSERT_TRUE(o.ok()) << o.error->Message();
      EXPECT_EQ(o.body.Text, "a2");
      continue;
    }
    ASSERT_FALSE(o.ok());
    EXPECT_TRUE(o.error->Is(ErrDevStale())) << o.error->Message();
    EXPECT_EQ(Stored(w.bd), before);
    EXPECT_FALSE(World::At(w.bd, w.ad).Sess.at(w.ad.DevID).LostR.has_value());
    // The winner's session still carries both ways.
    ASSERT_TRUE(w.Pass(w.bd, w.ad).ok());
    ASSERT_TRUE(w.Pass(w.ad, w.bd).ok());
  }
}

// The own intro's time comes from a stored record and the peer's from its
// message: times at the ends of the 64-bit range are far apart, not an
// overflow, and the later intro wins as anywhere else.
TEST(DevxMineWins, TimesAtTheEndsOfTheRange) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const Bytes low(32, 1), high(32, 2);
  struct Case {
    int64_t mine, theirs;
    bool wins;
  } cases[] = {
      {kMax, kMin, true},
      {kMin, kMax, false},
      {kMax, kMax, true},  // the same time: the smaller key wins
      {kMin, kMin + 600'000, true},
      {kMin, kMin + 600'001, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mine << " against " << c.theirs);
    EXPECT_EQ(devxMineWins(UnixMillis(c.mine), UnixMillis(c.theirs), low, high), c.wins);
    EXPECT_EQ(devxMineWins(UnixMillis(c.theirs), UnixMillis(c.mine), high, low), !c.wins) << "the peer's verdict";
  }
}

TEST(DeviceSessions, UnansweredIntroRidesAgainHourly) {
  World w;
  const UnixMillis t = w.now;
  Bytes e1 = w.MustSeal(w.ad, w.bp, Text("1", w.now));
  w.now = t.Plus(1000);
  Bytes e2 = w.MustSeal(w.ad, w.bp, Text("2", w.now));
  w.now = t.Plus(3'599'999);
  Bytes e3 = w.MustSeal(w.ad, w.bp, Text("3", w.now));
  w.now = t.Plus(3'600'000);
  Bytes e4 = w.MustSeal(w.ad, w.bp, Text("4", w.now));
  w.now = t.Plus(3'600'001);
  Bytes e5 = w.MustSeal(w.ad, w.bp, Text("5", w.now));

  const Inner first = InnerOf(w.bp, e1);
  ASSERT_TRUE(first.Dev.has_value());
  for (const Bytes* e : {&e2, &e3, &e5}) EXPECT_FALSE(InnerOf(w.bp, *e).Dev.has_value());
  const Inner again = InnerOf(w.bp, e4);
  ASSERT_TRUE(again.Dev.has_value());
  EXPECT_EQ(again.Dev->EK, first.Dev->EK);
  EXPECT_EQ(again.Dev->At, first.Dev->At);
  EXPECT_EQ(World::At(w.ad, w.bp).Sess.at(DevID{0}).OutAt, t.count() + 3'600'000);

  // Without the intro the phone cannot open a message yet: it is held,
  // naming Alice, and nothing changes.
  const std::string before = Stored(w.bp);
  Opened held = w.Deliver(w.bp, e2);
  ASSERT_FALSE(held.ok());
  const auto* unknown = held.error->As<UnknownDeviceError>();
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->Contact(), w.p.alice_at_bob->ID);
  EXPECT_EQ(Stored(w.bp), before);

  for (const Bytes* e : {&e4, &e2, &e1, &e3, &e5}) {  // the repeated intro opens on the session it made
    Opened o = w.Deliver(w.bp, *e);
    ASSERT_TRUE(o.ok()) << o.error->Message();
  }
  ASSERT_TRUE(w.Pass(w.bp, w.ad).ok());
  EXPECT_FALSE(World::At(w.ad, w.bp).Sess.at(DevID{0}).Out.has_value());
  w.now = w.now.Plus(4'000'000);  // answered: no intro any more
  EXPECT_FALSE(InnerOf(w.bp, w.MustSeal(w.ad, w.bp, Text("6", w.now))).Dev.has_value());
}

TEST(DeviceSessions, FailedSealLeavesNothingBehind) {
  World w;
  Body too_long = Text(std::string(16'001, 'x'), w.now);
  Contact& bob = World::At(w.ad, w.bp);
  std::string before = Stored(w.ad);
  Result<Bytes> env = w.Seal(w.ad, w.bp, too_long);
  ASSERT_FALSE(env);
  EXPECT_TRUE(env.error().Is(ErrBody()));
  EXPECT_EQ(Stored(w.ad), before);
  EXPECT_FALSE(bob.R.has_value());
  EXPECT_FALSE(bob.Sess.contains(DevID{0}));

  // An earlier record of the device (its announced mailbox) comes back as it was.
  bob.Sess[DevID{0}].Box = testing::Fill(0x71, 32);
  before = Stored(w.ad);
  ASSERT_FALSE(w.Seal(w.ad, w.bp, too_long));
  EXPECT_EQ(Stored(w.ad), before);

  // An intro attached again keeps its old time when the seal fails.
  ASSERT_TRUE(w.Seal(w.ad, w.bp, Text("ok", w.now)));
  w.now = w.now.Plus(3'600'000);
  before = Stored(w.ad);
  ASSERT_FALSE(w.Seal(w.ad, w.bp, too_long));
  EXPECT_EQ(Stored(w.ad), before);
}

TEST(DeviceSessions, RefusedSeals) {
  World w;
  Body hello = NewBody("hello", w.now);
  struct Case {
    const char* name;
    Account* from;
    Contact* to;
    DevID device;
    Body body;
    const Error& want;
  };
  Contact& bob_at_ad = World::At(w.ad, w.bp);
  Contact pending = bob_at_ad;
  pending.WaitTr = Bytes(32, 1);
  Contact bob_no_r = *w.p.bob_at_alice;
  bob_no_r.R.reset();
  const Case cases[] = {
      {"hello to a linked device", &w.ap, w.p.bob_at_alice.get(), DevID{5}, hello, ErrBody()},
      {"hello from a linked device", &w.ad, &bob_at_ad, DevID{0}, hello, ErrBody()},
      {"text to the own devices", &w.ap, w.ap.Own.get(), DevID{7}, Text("x", w.now), ErrBody()},
      {"sync to a contact", &w.ap, w.p.bob_at_alice.get(), DevID{0}, testing::ReadMark(w.now), ErrBody()},
      {"an unlisted device", &w.ad, &bob_at_ad, DevID{6}, Text("x", w.now), ErrNoDevice()},
      {"a pending contact", &w.ad, &pending, DevID{5}, Text("x", w.now), ErrNoDevice()},
      {"this device itself", &w.ad, w.ad.Own.get(), DevID{7}, testing::ReadMark(w.now), ErrNoDevice()},
      {"phone to phone without a session", &w.ap, &bob_no_r, DevID{0}, Text("x", w.now), ErrNoDevice()},
  };
  for (const Case& c : cases) {
    const std::string before = Stored(*c.from);
    Result<Bytes> env = SealTo(*c.from, *c.to, c.device, w.now, c.body);
    ASSERT_FALSE(env) << c.name;
    EXPECT_TRUE(env.error().Is(c.want)) << c.name << ": " << env.error().Message();
    EXPECT_EQ(Stored(*c.from), before) << c.name;
  }
  // Between the phones the account-level session carries the handshake kinds.
  EXPECT_TRUE(SealTo(w.ap, *w.p.bob_at_alice, DevID{0}, w.now, NewBody("timer", w.now)).error().Is(ErrBody()));
}

TEST(DeviceSessions, IntroTimeWindowEdges) {
  struct Case {
    const char* name;
    int64_t open_after;  // ms after the intro was made
    bool ok;
  };
  const Case cases[] = {
      {"a week old", 604'800'000, true},
      {"a week and 1 ms old", 604'800'001, false},
      {"10 minutes ahead", -600'000, true},
      {"10 minutes and 1 ms ahead", -600'001, false},
  };
  for (const Case& c : cases) {
    World w;
    const UnixMillis t = w.now;
    Bytes env = w.MustSeal(w.ad, w.bp, Text("x", t));
    w.now = t.Plus(c.open_after);
    const std::string before = Stored(w.bp);
    Opened o = w.Deliver(w.bp, env);
    EXPECT_EQ(o.ok(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_TRUE(o.error->Is(ErrDevStale())) << c.name;
      EXPECT_EQ(Stored(w.bp), before) << c.name;
    }
  }
}

TEST(DeviceSessions, RepeatedIntroIsNoNewHandshake) {
  World w;
  Bytes env = w.MustSeal(w.ad, w.bd, Text("x", w.now));
  w.Tick();
  ASSERT_TRUE(w.Deliver(w.bd, env).ok());
  const std::string before = Stored(w.bd);
  Opened again = w.Deliver(w.bd, env);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error->Is(ErrDecrypt()));
  EXPECT_EQ(Stored(w.bd), before);

  // An older intro than the one taken, from the same device, is stale.
  Contact& alice = World::At(w.bd, w.ad);
  ASSERT_TRUE(w.Pass(w.bd, w.ad).ok());
  const int64_t taken = alice.Sess.at(DevID{7}).At;
  dropSession(World::At(w.ad, w.bd), DevID{5});  // Alice's desktop starts afresh with an old clock
  w.now = UnixMillis(taken - 1);
  Bytes older = w.MustSeal(w.ad, w.bd, Text("y", w.now));
  w.now = UnixMillis(taken + 10);
  const std::string kept = Stored(w.bd);
  Opened o = w.Deliver(w.bd, older);
  ASSERT_FALSE(o.ok());
  EXPECT_TRUE(o.error->Is(ErrDevStale()));
  EXPECT_EQ(Stored(w.bd), kept);
}

// A message from Alice's new desktop reaches Bob's phone before Alice's new
// list: it is held under the sender's key and Alice's ID, and opens once
// the list has arrived.
TEST(UnknownDevices, HeldUntilTheListArrives) {
  World w;
  Account d9 = testing::LinkNew(w.ap, 9, w.now);
  w.ShareContact(w.ap, d9, *w.p.bob_at_alice);
  Bytes env = w.MustSeal(d9, w.bp, Text("from the new desktop", w.now));
  w.Tick();
  const std::string before = Stored(w.bp);
  Opened o = w.Deliver(w.bp, env);
  ASSERT_FALSE(o.ok());
  EXPECT_TRUE(o.error->Is(ErrUnknownDevice()));
  const auto* unknown = o.error->As<UnknownDeviceError>();
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->From(), d9.Me->Bundle().DH);
  EXPECT_EQ(unknown->Contact(), w.p.alice_at_bob->ID);
  EXPECT_EQ(Stored(w.bp), before);
  EXPECT_FALSE(KnowsDevice(w.bp, d9.Me->Bundle().DH));

  w.ShareList(w.ap, w.bp);
  EXPECT_TRUE(KnowsDevice(w.bp, d9.Me->Bundle().DH));
  o = w.Deliver(w.bp, env);
  ASSERT_TRUE(o.ok()) << o.error->Message();
  EXPECT_EQ(o.contact.get(), w.p.alice_at_bob.get());
  EXPECT_EQ(o.contact->From, DevID{9});
  EXPECT_EQ(o.body.Text, "from the new desktop");
}

TEST(UnknownDevices, AttributionTriesOnlyTheFirstMatchingCandidate) {
  World w;
  Account d9 = testing::LinkNew(w.ap, 9, w.now);
  w.ShareContact(w.ap, d9, *w.p.bob_at_alice);
  Bytes env = w.MustSeal(d9, w.bp, Text("x", w.now));
  const Inner n = InnerOf(w.bp, env);
  const std::string alice = w.p.alice_at_bob->ID;

  // A record before Alice's with her signing key but other keys: it is the
  // one tried, its trial fails, and Alice is not tried.
  auto impostor = std::make_shared<Contact>(*w.p.alice_at_bob);
  impostor->ID = "0000000000000009";
  impostor->Peer.DH = NewAccount().Me->Bundle().DH;
  impostor->R.reset();
  impostor->Devs.reset();
  w.bp.Contacts.insert(w.bp.Contacts.begin(), impostor);
  const std::string before = Stored(w.bp);
  EXPECT_EQ(devAttribute(w.bp, w.now, n), "");
  EXPECT_EQ(Stored(w.bp), before);

  // Two matching records, the first the real one: it is taken.
  std::swap(w.bp.Contacts[0], w.bp.Contacts[1]);
  EXPECT_EQ(devAttribute(w.bp, w.now, n), alice);
  w.bp.Contacts.erase(w.bp.Contacts.begin() + 1);
  EXPECT_EQ(devAttribute(w.bp, w.now, n), alice);  // one candidate
  EXPECT_EQ(Stored(w.bp), Stored(w.bp));

  struct Case {
    const char* name;
    UnixMillis at;
  };
  for (const Case& c : {Case{"10 minutes and 1 ms behind", w.now.Minus(600'001)},
                        Case{"a week and 1 ms later", w.now.Plus(604'800'001)}}) {
    EXPECT_EQ(devAttribute(w.bp, c.at, n), "") << c.name;
  }
  w.p.alice_at_bob->WaitTr = Bytes(32, 1);  // still pending: never named
  EXPECT_EQ(devAttribute(w.bp, w.now, n), "");
}

TEST(UnknownDevices, KnownSenderKeys) {
  World w;
  EXPECT_TRUE(KnowsDevice(w.ap, w.bp.Me->Bundle().DH));  // a session
  EXPECT_TRUE(KnowsDevice(w.ap, w.bd.Me->Bundle().DH));  // listed, no session yet
  EXPECT_FALSE(KnowsDevice(w.ap, w.ap.Me->Bundle().DH));  // this device itself
  EXPECT_TRUE(KnowsDevice(w.ap, w.ad.Me->Bundle().DH));   // an own device
  Account stranger = NewAccount();
  auto c = testing::Connect(w.ap, stranger, "5555555555555555", "6666666666666666", false).first;
  c->R.reset();
  EXPECT_FALSE(KnowsDevice(w.ap, stranger.Me->Bundle().DH));  // no session and no list
}

}  // namespace
}  // namespace zelvo::core

namespace zelvo::core {
namespace {

// Two main devices talk only on their account-level session: a phone
// refuses an intro that claims to come from a contact's phone. A linked
// device keeps its session with a contact's phone in the contact's R.
TEST(DeviceSessions, MainDevicesNeverHandshake) {
  World w;
  Bytes env = w.MustSeal(w.ad, w.bp, Text("x", w.now));
  const Bytes phone_key = w.ap.Me->Bundle().DH;
  Bytes forged = testing::Reseal(w.bp, env, [&](Inner& n) {
    n.From = phone_key;
    n.Dev->From = DevID{0};
  });
  w.Tick();
  const std::string before = Stored(w.bp);
  Opened o = w.Deliver(w.bp, forged);
  ASSERT_FALSE(o.ok());
  EXPECT_TRUE(o.error->Is(ErrDecrypt()));
  EXPECT_EQ(Stored(w.bp), before);

  ASSERT_TRUE(w.Deliver(w.bp, env).ok());
  Contact& bob_at_desk = World::At(w.ad, w.bp);
  EXPECT_TRUE(bob_at_desk.R.has_value());
  EXPECT_FALSE(bob_at_desk.Sess.at(DevID{0}).R.has_value());
  EXPECT_TRUE(World::At(w.bp, w.ad).Sess.at(DevID{7}).R.has_value());
}

}  // namespace
}  // namespace zelvo::core
