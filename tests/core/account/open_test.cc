// Opening envelopes between two accounts: every body kind both ways and out
// of order, what each kind does to the contact, the routing of handshake
// records, and the refusals, after each of which the account is byte for
// byte what it was.
#include "core/account/open.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/account_fixtures.h"
#include "base/json.h"
#include "core/devices/devroute.h"
#include "core/session/envelope.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/account/seal.h"
#include "core/account/sync.h"
#include "core/seal_fixture.h"

namespace zelvo::core {
namespace {

using testing::NewPair;
using testing::Pair;
using testing::RawSeal;
using testing::Stored;
using testing::Valid;

using testing::kNow;

// Steps that take what they are given and record that they were reached.
struct Recorder {
  std::vector<std::string> seen;
  OpenSteps steps() {
    OpenSteps s;
    s.openGroup = [this](Account&, Contact&, DevID, UnixMillis, Body b) -> Result<Body> {
      seen.push_back("group:" + b.T);
      return b;
    };
    s.takeSigKey = [this](Account&, Contact&, const Body&) -> Status {
      seen.push_back("sigkey");
      return {};
    };
    s.takeDevices = [this](Account&, Contact&, const DeviceList&) -> Status {
      seen.push_back("devices");
      return {};
    };
    return s;
  }
};

// The kinds an ordinary session carries; "pqinit", "reset" and "sync" are
// refused or routed elsewhere and have tests of their own.
std::vector<std::string> OrdinaryKinds() {
  std::vector<std::string> kinds;
  for (std::string_view k : kBodyKinds) {
    if (k != "pqinit" && k != "reset" && k != "sync") kinds.emplace_back(k);
  }
  return kinds;
}

TEST(Open, EveryKindBothWaysOutOfOrder) {
  Pair p = NewPair();
  struct Side {
    Account* from;
    Contact* to;
    Account* at;
  };
  for (Side side : {Side{&p.alice, p.bob_at_alice.get(), &p.bob}, Side{&p.bob, p.alice_at_bob.get(), &p.alice}}) {
    std::vector<std::pair<Body, Bytes>> sent;
    for (const std::string& kind : OrdinaryKinds()) {
      Body b = Valid(kind);
      b.ID = NewID();
      auto env = Seal(*side.from, *side.to, b);
      ASSERT_TRUE(env) << kind << ": " << env.error().Message();
      sent.emplace_back(b, *env);
    }
    std::reverse(sent.begin(), sent.end());
    std::rotate(sent.begin(), sent.begin() + 5, sent.end());
    Recorder rec;
    for (auto& [b, env] : sent) {
      Opened o = Open(*side.at, rec.steps(), env, UnixMillis(kNow));
      ASSERT_TRUE(o.ok()) << b.T << ": " << o.error->Message();
      EXPECT_EQ(o.body.T, b.T);
      EXPECT_EQ(o.body.ID, b.ID);
      ASSERT_NE(o.contact, nullptr);
      EXPECT_EQ(o.contact.get(), side.at->Contacts[0].get());
    }
    std::sort(rec.seen.begin(), rec.seen.end());
    const std::vector<std::string> routed = {"devices",      "group:creq",   "group:gcall", "group:gintro",
                                             "group:gjoin",  "group:gkey",   "group:gleave", "group:group",
                                             "group:pclose", "group:poll",   "group:vote",  "sigkey"};
    EXPECT_EQ(rec.seen, routed);
  }
}

TEST(Open, KindsChangeTheContact) {
  struct Case {
    const char* name;
    void (*prepare)(Contact&);
    Body body;
    void (*check)(const Contact&);
  };
  Body box = Valid("box");
  Body timer = Valid("timer");
  Body hello = Valid("hello");
  hello.Name = "  Anna  ";
  hello.Timer = 300;
  hello.Web = true;
  Body cacc = Valid("cacc");
  cacc.Timer = 86400;
  Body future = Valid("text");
  future.At = kNow + 3'600'000;
  const std::vector<Case> cases = {
      {"box", nullptr, box, [](const Contact& c) { EXPECT_EQ(c.Box, Bytes(32, 1)); }},
      {"timer", nullptr, timer, [](const Contact& c) { EXPECT_EQ(c.Timer, 300); }},
      {"first hello merges the timer",
       [](Contact& c) {
         c.Timer = 3600;
         c.Name.clear();
       },
       hello,
       [](const Contact& c) {
         EXPECT_EQ(c.Timer, 300);
         EXPECT_TRUE(c.HelloMerged);
         EXPECT_TRUE(c.HelloIn);
         EXPECT_TRUE(c.Web);
         EXPECT_EQ(c.Name, "Anna");
       }},
      {"later hello keeps timer and name",
       [](Contact& c) {
         c.Timer = 3600;
         c.HelloIn = true;
       },
       hello,
       [](const Contact& c) {
         EXPECT_EQ(c.Timer, 3600);
         EXPECT_FALSE(c.HelloMerged);
         EXPECT_EQ(c.Name, "peer");
       }},
      {"cacc lifts an asked group-only contact",
       [](Contact& c) {
         c.Group = true;
         c.Asked = true;
         c.Timer = 300;
       },
       cacc,
       [](const Contact& c) {
         EXPECT_FALSE(c.Group);
         EXPECT_FALSE(c.Asked);
         EXPECT_TRUE(c.Lifted);
         EXPECT_TRUE(c.CaccTimer);
         EXPECT_EQ(c.Timer, 86400);
       }},
      {"cacc answers an own request with the shorter timer",
       [](Contact& c) {
         c.CaccOut = true;
         c.Timer = 3600;
       },
       cacc,
       [](const Contact& c) {
         EXPECT_FALSE(c.CaccOut);
         EXPECT_FALSE(c.CaccTimer);
         EXPECT_EQ(c.Timer, 3600);
       }},
      {"cacc from a group-only contact not asked changes nothing",
       [](Contact& c) { c.Group = true; },
       cacc,
       [](const Contact& c) {
         EXPECT_TRUE(c.Group);
         EXPECT_FALSE(c.Lifted);
         EXPECT_EQ(c.Timer, 0);
       }},
      {"time from the future moves PeerAt only to now", nullptr, future,
       [](const Contact& c) { EXPECT_EQ(c.PeerAt, kNow); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p = NewPair();
    if (c.prepare) c.prepare(*p.alice_at_bob);
    Opened o = Open(p.bob, {}, Seal(p.alice, *p.bob_at_alice, c.body).value(), UnixMillis(kNow));
    ASSERT_TRUE(o.ok()) << o.error->Message();
    c.check(*p.alice_at_bob);
  }
}

TEST(Open, LevelOfThePeer) {
  Pair p = NewPair();
  p.alice_at_bob->PeerLv = 0;
  Opened o = Open(p.bob, {}, Seal(p.alice, *p.bob_at_alice, Valid("text")).value(), UnixMillis(kNow));
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(p.alice_at_bob->PeerLv, 7);

  // A body without a level raises 0 to 1 (a peer from before levels).
  Pair q = NewPair();
  q.alice_at_bob->PeerLv = 0;
  Body old = Valid("text");
  o = Open(q.bob, {}, RawSeal(q.alice, *q.bob_at_alice, old), UnixMillis(kNow));
  ASSERT_TRUE(o.ok()) << o.error->Message();
  EXPECT_EQ(q.alice_at_bob->PeerLv, 1);
}

TEST(Open, TimerWithAGroupGoesToTheGroupStep) {
  Pair p = NewPair();
  Body timer = Valid("timer");
  timer.G = testing::kGroupID;
  Recorder rec;
  Opened o = Open(p.bob, rec.steps(), Seal(p.alice, *p.bob_at_alice, timer).value(), UnixMillis(kNow));
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(rec.seen, std::vector<std::string>{"group:timer"});
  EXPECT_EQ(p.alice_at_bob->Timer, 0);
}

TEST(Open, HandshakeRecordsAreRouted) {
  Pair p = NewPair();
  std::vector<std::string> reached;
  OpenSteps s;
  s.openIntro = [&](Account&, UnixMillis, const Inner&) {
    reached.push_back("intro");
    return Opened{nullptr, Body{}, ErrInviteUnknown()};
  };
  s.openReset = [&](Account&, UnixMillis, const Inner&) {
    reached.push_back("reset");
    return Opened{nullptr, Body{}, ErrResetStale()};
  };
  s.openDev = [&](Account&, const OpenSteps&, UnixMillis, const Inner&) {
    reached.push_back("dev");
    return Opened{nullptr, Body{}, ErrDevStale()};
  };
  Intro intro{.Sign = Bytes(32, 1), .DH = p.alice.Me->Bundle().DH};
  Reset reset{.Sign = Bytes(32, 1), .At = 1};
  DevIntro dev{.EK = Bytes(32, 1), .CT = Bytes(1088, 2), .At = 1, .ID = Bytes(16, 3)};
  struct Case {
    const Intro* intro;
    const Reset* reset;
    const DevIntro* dev;
    const Error& want;
  };
  const std::vector<Case> cases = {{&intro, nullptr, nullptr, ErrInviteUnknown()},
                                   {nullptr, &reset, nullptr, ErrResetStale()},
                                   {nullptr, nullptr, &dev, ErrDevStale()}};
  for (const Case& c : cases) {
    auto env = sealOn(p.alice, *p.bob_at_alice, DevID{0}, &*p.bob_at_alice->R, c.intro, c.reset, c.dev,
                      Valid("text"));
    ASSERT_TRUE(env) << env.error().Message();
    Opened o = Open(p.bob, s, *env, UnixMillis(kNow));
    ASSERT_FALSE(o.ok());
    EXPECT_TRUE(o.error->Is(c.want)) << o.error->Message();
    // Without the step installed the record is refused.
    Opened bare = Open(p.bob, {}, *env, UnixMillis(kNow));
    ASSERT_FALSE(bare.ok());
    EXPECT_TRUE(bare.error->Is(ErrDecrypt()));
  }
  EXPECT_EQ(reached, (std::vector<std::string>{"intro", "reset", "dev"}));
}

TEST(Open, UnknownSenders) {
  Pair p = NewPair();
  Account stranger = NewAccount();
  auto stranger_contact = std::make_shared<Contact>(*p.bob_at_alice);  // Bob as the stranger's contact
  stranger.Contacts.push_back(stranger_contact);
  const std::string before = Stored(p.bob);

  // With a ratchet key: a device not known yet, no contact.
  Opened o = Open(p.bob, {}, RawSeal(stranger, *stranger_contact, Valid("text")), UnixMillis(kNow));
  ASSERT_FALSE(o.ok());
  EXPECT_TRUE(o.error->Is(ErrUnknownDevice()));
  const auto* unknown = o.error->As<UnknownDeviceError>();
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->From(), stranger.Me->Bundle().DH);
  EXPECT_TRUE(unknown->Contact().empty());
  EXPECT_EQ(o.contact, nullptr);

  // Without one: an unknown sender.
  o = Open(p.bob, {}, RawSeal(stranger, *stranger_contact, Valid("text"), [](Inner& n) { n.Hdr.DH.clear(); }),
           UnixMillis(kNow));
  ASSERT_FALSE(o.ok());
  EXPECT_TRUE(o.error->Is(ErrUnknownSender()));

  // A known main device without a session.
  p.alice_at_bob->R.reset();
  o = Open(p.bob, {}, Seal(p.alice, *p.bob_at_alice, Valid("text")).value(), UnixMillis(kNow));
  ASSERT_FALSE(o.ok());
  EXPECT_TRUE(o.error->Is(ErrUnknownSender()));
}

// The refusal table: each case makes an envelope from Alice that Bob must
// refuse with `want`, returning Alice's contact when `with_contact`; after
// every refusal Bob's stored record is byte for byte what it was.
TEST(Open, RefusalsLeaveTheAccountAsItWas) {
  struct Case {
    const char* name;
    Bytes (*make)(Pair&);
    const Error& want;
    bool with_contact;
  };
  static Body text = Valid("text");
  const std::vector<Case> cases = {
      {"envelope for another account",
       [](Pair& p) {
         Account other = NewAccount();
         Contact to = *p.bob_at_alice;
         to.Peer = other.Me->Bundle();
         return Seal(p.alice, to, text).value();
       },
       ErrDecrypt(), false},
      {"inner record of version 2",
       [](Pair& p) { return RawSeal(p.alice, *p.bob_at_alice, text, [](Inner& n) { n.V = 2; }); }, ErrDecrypt(), false},
      {"device intro with a reset",
       [](Pair& p) {
         return RawSeal(p.alice, *p.bob_at_alice, text, [](Inner& n) {
           n.Dev = DevIntro{.EK = Bytes(32, 1), .CT = Bytes(1088, 2), .At = 1, .ID = Bytes(16, 3)};
           n.Reset = Reset{.At = 1};
         });
       },
       ErrDecrypt(), false},
      {"reset with an intro",
       [](Pair& p) {
         return RawSeal(p.alice, *p.bob_at_alice, text, [](Inner& n) {
           n.Reset = Reset{.At = 1};
           n.Intro = Intro{};
         });
       },
       ErrDecrypt(), false},
      {"tampered ciphertext",
       [](Pair& p) { return RawSeal(p.alice, *p.bob_at_alice, text, [](Inner& n) { n.CT[3] ^= 1; }); }, ErrDecrypt(),
       false},
      {"tampered header",
       [](Pair& p) { return RawSeal(p.alice, *p.bob_at_alice, text, [](Inner& n) { n.Hdr.N += 1; }); }, ErrDecrypt(),
       false},
      {"body that fails validation",
       [](Pair& p) {
         Body b = text;
         b.Text.clear();
         return RawSeal(p.alice, *p.bob_at_alice, b);
       },
       ErrDecrypt(), false},
      {"plaintext that is no body",
       [](Pair& p) {
         auto enc = p.bob_at_alice->R->Encrypt(AsBytes(std::string("not json")));
         Inner n{.From = p.alice.Me->Bundle().DH, .Hdr = enc->header, .CT = enc->ciphertext};
         return SealEnvelope(AsBytes(json::Encode(n)), p.bob.Me->Bundle().DH, p.bob.Notify, HintKind::kMessage, {},
                             UnixSeconds(1), false)
             .value();
       },
       ErrDecrypt(), false},
      {"sync from a contact", [](Pair& p) { return Seal(p.alice, *p.bob_at_alice, Valid("sync")).value(); },
       ErrDecrypt(), true},
      {"reset body outside a reset envelope",
       [](Pair& p) { return Seal(p.alice, *p.bob_at_alice, Valid("reset")).value(); }, ErrDecrypt(), true},
      {"changed ML-DSA-65 key",
       [](Pair& p) {
         Body b = text;
         b.PQKey = Bytes(1952, 9);
         b.Sig = Bytes(3373, 9);
         return RawSeal(p.alice, *p.bob_at_alice, b);
       },
       ErrDecrypt(), true},
      {"pending contact without a hello signature",
       [](Pair& p) {
         p.alice_at_bob->WaitTr = Bytes(32, 1);
         return Seal(p.alice, *p.bob_at_alice, text).value();
       },
       ErrDecrypt(), true},
      {"non-group text from a group-only contact",
       [](Pair& p) {
         p.alice_at_bob->Group = true;
         return Seal(p.alice, *p.bob_at_alice, text).value();
       },
       ErrGroupOnly(), true},
      {"sigkey with no step to check it",
       [](Pair& p) { return Seal(p.alice, *p.bob_at_alice, Valid("sigkey")).value(); }, ErrSigKey(), true},
      {"device list with no step to check it",
       [](Pair& p) { return Seal(p.alice, *p.bob_at_alice, Valid("devices")).value(); }, ErrDevList(), true},
      {"group body with no step to take it",
       [](Pair& p) { return Seal(p.alice, *p.bob_at_alice, Valid("gleave")).value(); }, ErrDecrypt(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p = NewPair();
    Bytes env = c.make(p);
    const std::string before = Stored(p.bob);
    Opened o = Open(p.bob, {}, env, UnixMillis(kNow));
    ASSERT_FALSE(o.ok());
    EXPECT_TRUE(o.error->Is(c.want)) << o.error->Message();
    EXPECT_EQ(o.contact != nullptr, c.with_contact);
    if (c.with_contact) {
      EXPECT_EQ(o.contact.get(), p.alice_at_bob.get());
    }
    EXPECT_EQ(Stored(p.bob), before);
  }
}

TEST(Open, ReplayIsRefusedAndChangesNothing) {
  Pair p = NewPair();
  Bytes env = Seal(p.alice, *p.bob_at_alice, Valid("text")).value();
  ASSERT_TRUE(Open(p.bob, {}, env, UnixMillis(kNow)).ok());
  const std::string before = Stored(p.bob);
  Opened again = Open(p.bob, {}, env, UnixMillis(kNow));
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error->Is(ErrDecrypt()));
  EXPECT_EQ(Stored(p.bob), before);
}

TEST(Open, PendingContactTakesTheHelloSignatureStep) {
  Pair p = NewPair();
  p.alice_at_bob->WaitTr = Bytes(32, 1);
  int calls = 0;
  OpenSteps s;
  s.takeHelloSig = [&](Contact& c, const Body&) -> Status {
    ++calls;
    c.WaitTr.clear();
    return {};
  };
  Opened o = Open(p.bob, s, Seal(p.alice, *p.bob_at_alice, Valid("text")).value(), UnixMillis(kNow));
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(p.alice_at_bob->Pending());
}

TEST(OpenBody, HandshakeKindsOnlyBetweenMainDevices) {
  struct Case {
    const char* name;
    DevID device;
    bool linked;
    const char* kind;
  };
  const std::vector<Case> cases = {{"hello from a device session", DevID{1}, false, "hello"},
                                   {"sigkey on a linked device", DevID{0}, true, "sigkey"},
                                   {"pqinit from a device session", DevID{2}, false, "pqinit"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p = NewPair();
    if (c.linked) p.bob.Owner = p.alice.Me->Bundle();
    auto r = openBody(p.bob, {}, *p.alice_at_bob, c.device, UnixMillis(kNow), Valid(c.kind));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrDecrypt()));
  }
  // A "box" from another device sets that device session's mailbox.
  Pair p = NewPair();
  ASSERT_TRUE(openBody(p.bob, {}, *p.alice_at_bob, DevID{3}, UnixMillis(kNow), Valid("box")));
  EXPECT_EQ(p.alice_at_bob->Sess.at(DevID{3}).Box, Bytes(32, 1));
  EXPECT_TRUE(p.alice_at_bob->Box != Bytes(32, 1));
}

TEST(MergeTimer, ShorterSetTimerWins) {
  EXPECT_EQ(MergeTimer(0, 300), 300);
  EXPECT_EQ(MergeTimer(300, 0), 300);
  EXPECT_EQ(MergeTimer(300, 3600), 300);
  EXPECT_EQ(MergeTimer(3600, 300), 300);
  EXPECT_EQ(MergeTimer(300, 300), 300);
}

}  // namespace
}  // namespace zelvo::core
