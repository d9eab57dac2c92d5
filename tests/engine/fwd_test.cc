// History forwarding on the phone: which received bodies are copied to the
// newly linked desktop (device 7) in "in" records, and for how long.
#include <gtest/gtest.h>

#include "core/account/open.h"
#include "core/account/sync.h"
#include "core/account_fixtures.h"
#include "core/devices/owndevices.h"
#include "core/devices/steps.h"
#include "core/ids.h"
#include "core/seal_fixture.h"
#include "engine/own_world.h"
#include "engine/peer_world.h"

namespace zelvo::engine {
namespace {

using testing::kAlice;
using testing::kBob;
using testing::kDay;

class FwdTest : public testing::OwnWorld {
 protected:
  void SetUp() override {
    OwnWorld::SetUp();
    EngineInternals::With(*phone_, [&](core::Account& a, State&, Prefs&) {
      core::testing::Connect(a, bob_, kBob, kAlice);
      bob_sign_ = a.ContactByID(kBob)->Peer.Sign;
    });
  }
  void BobLevel(int64_t lv) {
    EngineInternals::With(*phone_, [&](core::Account& a, State&, Prefs&) { a.ContactByID(kBob)->PeerLv = lv; });
  }
  // The "in" copies for the desktop since the last call, opened by it; a
  // group copy is only counted (the desktop does not know the group, so
  // it would refuse it), its body left empty.
  std::vector<core::Body> Copies(bool open = true) {
    core::OpenSteps steps;
    core::InstallDeviceSteps(steps);
    std::vector<core::Body> got;
    for (const Outgoing& r : EngineInternals::Outbox(*phone_)) {
      if (!seen_.insert(r.ID).second) continue;
      EXPECT_EQ(r.Contact, "own");
      EXPECT_EQ(r.Dev, core::DevID{7});
      if (!open) {
        got.emplace_back();
        continue;
      }
      EngineInternals::With(*desk_, [&](core::Account& d, State&, Prefs&) {
        core::Opened o = core::Open(d, steps, r.Env, clock_.Now());
        ASSERT_TRUE(o.ok()) << o.error->Message();
        ASSERT_TRUE(o.body.Sync);
        EXPECT_EQ(o.body.Sync->Op, "in");
        EXPECT_EQ(o.body.Sync->Peer, bob_sign_);
        ASSERT_TRUE(o.body.Sync->Msg);
        got.push_back(*o.body.Sync->Msg);
      });
    }
    return got;
  }
  // A body of `kind` that the fixtures call valid, new and sent now.
  core::Body Valid(const std::string& kind) {
    core::Body b = core::testing::Valid(kind);
    b.ID = core::NewID();
    b.At = clock_.Now().count();
    return b;
  }
  size_t Windows() {
    size_t n = 0;
    EngineInternals::With(*phone_, [&](core::Account&, State& s, Prefs&) { n = s.LinkFwd.size(); });
    return n;
  }

  core::Account bob_ = core::NewAccount();
  Bytes bob_sign_;
  std::set<std::string> seen_;
};

TEST_F(FwdTest, ForwardsWhatTheSenderSealedForTheOldDevices) {
  struct Case {
    const char* what;
    std::string kind;
    int64_t dv;       // the list version the sender knew
    int64_t level;    // Bob's level at the phone
    bool group;
    bool once;
    bool forwarded;
  };
  const Case cases[] = {
      {"text, sender knew no list", "text", 0, 7, false, false, true},
      {"text, sender knew the list before", "text", 1, 7, false, false, true},
      {"text, sender knew the device", "text", 2, 7, false, false, false},
      {"edit", "edit", 0, 7, false, false, true},
      {"del", "del", 0, 7, false, false, true},
      {"react", "react", 0, 7, false, false, true},
      {"timer", "timer", 0, 7, false, false, true},
      {"view-once photo", "photo", 0, 7, false, true, false},
      {"poll", "poll", 0, 7, false, false, false},
      {"vote", "vote", 0, 7, false, false, false},
      {"seen", "seen", 0, 7, false, false, false},
      {"level-6 contact", "text", 0, 6, false, false, false},
      {"group text of a level-7 member", "text", 0, 7, true, false, true},
      {"group text of a level-6 member", "text", 2, 6, true, false, true},
      {"group poll", "poll", 0, 7, true, false, false},
  };
  EngineInternals::FwdStart(*phone_, core::DevID{7}, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BobLevel(c.level);
    core::Body b = Valid(c.kind);
    b.DV = c.dv;
    b.Lv = 7;
    if (c.group) b.G = std::string(32, 'a');
    if (c.once) b.Photo->Once = true;
    EngineInternals::FwdIn(*phone_, kBob, b, c.group);
    std::vector<core::Body> got = Copies(!c.group);
    ASSERT_EQ(got.size(), c.forwarded ? 1u : 0u);
    if (c.forwarded && !c.group) {
      EXPECT_EQ(got[0].ID, b.ID);
      EXPECT_EQ(got[0].G, b.G);
      // The session fields stay behind.
      EXPECT_EQ(got[0].DV, 0);
      EXPECT_EQ(got[0].Lv, 0);
    }
  }
}

TEST_F(FwdTest, WindowEndsAfterADay) {
  EngineInternals::FwdStart(*phone_, core::DevID{7}, 2);
  core::Body b = Valid("text");
  clock_.Advance(kDay - 1);
  EngineInternals::FwdIn(*phone_, kBob, b, false);
  EXPECT_EQ(Copies().size(), 1u);
  clock_.Advance(1);  // exactly at its end
  EngineInternals::FwdIn(*phone_, kBob, b, false);
  EXPECT_TRUE(Copies().empty());
  EXPECT_EQ(Windows(), 0u);
  auto raw = EngineInternals::Raw(*phone_, "state");
  ASSERT_TRUE(raw);
  auto stored = json::Decode<State>(AsString(*raw));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->LinkFwd.empty());
  // A group body of an old member still goes out without a window.
  BobLevel(6);
  b.G = std::string(32, 'b');
  EngineInternals::FwdIn(*phone_, kBob, b, true);
  EXPECT_EQ(Copies(false).size(), 1u);
}

TEST_F(FwdTest, NothingAfterTheDeviceLeftTheList) {
  EngineInternals::FwdStart(*phone_, core::DevID{7}, 2);
  EngineInternals::UnlinkBye(*phone_, core::DevID{7});
  // The unlink sends the shorter device list to Bob and leaves nothing for
  // the own devices; only what comes after it counts below.
  for (const Outgoing& r : EngineInternals::Outbox(*phone_)) {
    EXPECT_NE(r.Contact, "own");
    seen_.insert(r.ID);
  }
  EngineInternals::FwdIn(*phone_, kBob, Valid("text"), false);
  EXPECT_TRUE(Copies().empty());
  EXPECT_EQ(Windows(), 0u);
}

TEST_F(FwdTest, HiddenChatIsNotForwarded) {
  EngineInternals::FwdStart(*phone_, core::DevID{7}, 2);
  ASSERT_TRUE(EngineInternals::SetCP(*phone_, kBob, [](ChatPrefs& p) { p.Hidden = true; }));
  EngineInternals::FwdIn(*phone_, kBob, Valid("text"), false);
  EXPECT_TRUE(Copies().empty());
}

}  // namespace
}  // namespace zelvo::engine
