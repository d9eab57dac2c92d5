// Device lists: the phone shares its own list once per version with every
// contact that can use it and with its other devices; a contact's changed
// list gives chat lines and drops the rows of a removed device.
#include <gtest/gtest.h>

#include <map>

#include "core/account/open.h"
#include "core/devices/owndevices.h"
#include "core/devices/steps.h"
#include "core/ids.h"
#include "core/seal_fixture.h"
#include "engine/own_world.h"
#include "engine/peer_world.h"
#include "i18n/render.h"

namespace zelvo::engine {
namespace {

using testing::kAlice;
using testing::kBob;
constexpr char kCarol[] = "00000000000000c0";

// The phone with its linked desktop (device 7), Bob (level 7) and Carol
// (heard at level 6 so far), both accounts in memory.
class DevListsTest : public testing::OwnWorld {
 protected:
  void SetUp() override {
    OwnWorld::SetUp();
    EngineInternals::With(*phone_, [&](core::Account& a, State&, Prefs&) {
      core::testing::Connect(a, bob_, kBob, kAlice);
      alice_at_carol_ = core::testing::Connect(a, carol_, kCarol, kAlice).second;
      a.ContactByID(kCarol)->PeerLv = 6;
    });
    ASSERT_TRUE(EngineInternals::SaveAcc(*phone_));
  }

  // The list versions each receiver was sent in "devices" rows not counted
  // before: by contact ID, and by device for the own devices.
  std::map<std::string, std::vector<int64_t>> NewLists() {
    core::OpenSteps steps;
    core::InstallDeviceSteps(steps);
    std::map<std::string, std::vector<int64_t>> got;
    for (const Outgoing& r : EngineInternals::Outbox(*phone_)) {
      if (!seen_.insert(r.ID).second) continue;
      std::string who = r.Contact == "own" ? "own/" + r.Dev.ToText() : r.Contact;
      core::Account* reader = r.Contact == kBob ? &bob_ : r.Contact == kCarol ? &carol_ : nullptr;
      int64_t ver = -1;  // rows for the desktop are counted, not opened here
      if (reader != nullptr) {
        core::Opened o = core::Open(*reader, steps, r.Env, clock_.Now());
        EXPECT_TRUE(o.ok());
        if (!o.ok() || o.body.T != "devices" || !o.body.Devs) continue;
        ver = o.body.Devs->Ver;
      }
      got[who].push_back(ver);
    }
    return got;
  }
  int64_t Ver() {
    int64_t ver = 0;
    EngineInternals::With(*phone_, [&](core::Account& a, State&, Prefs&) { ver = core::MyDevices(a)->Ver; });
    return ver;
  }
  // Links one more desktop to the phone: the list's version grows.
  void LinkAnother() {
    clock_.Advance(10);
    core::Account other = core::NewAccount();
    other.DevID = core::DevID{9};
    EngineInternals::With(*phone_, [&](core::Account& a, State&, Prefs&) {
      other.Owner = core::IDBundle(a);
      auto list = core::LinkDevice(a, core::ThisDevice(other, "Ноутбук", core::kKindDesktop, clock_.Now()),
                                   other.BoxSecret, clock_.Now());
      ASSERT_TRUE(list.has_value()) << list.error().Message();
    });
  }

  core::Account bob_ = core::NewAccount();
  core::Account carol_ = core::NewAccount();
  std::shared_ptr<core::Contact> alice_at_carol_;
  std::set<std::string> seen_;
};

TEST_F(DevListsTest, EveryVersionGoesOnceToEachQualifyingContactAndOwnDevice) {
  EngineInternals::ShareDevices(*phone_);
  const int64_t v1 = Ver();
  using Got = std::map<std::string, std::vector<int64_t>>;
  // The desktop already holds this version (the world shared it).
  EXPECT_EQ(NewLists(), (Got{{kBob, {v1}}}));
  // Nothing is due again for the same version.
  EngineInternals::ShareDevices(*phone_);
  EXPECT_EQ(NewLists(), Got{});

  LinkAnother();
  const int64_t v2 = Ver();
  ASSERT_GT(v2, v1);
  EngineInternals::ShareDevices(*phone_);
  EngineInternals::ShareDevices(*phone_);
  EXPECT_EQ(NewLists(), (Got{{kBob, {v2}}, {"own/0000000000000007", {-1}}, {"own/0000000000000009", {-1}}}));
}

// A device just linked took the current list with the account pack: it
// is not sent that version again (it would refuse it), the others are, and
// the version counts as sent to the own devices.
TEST_F(DevListsTest, JustLinkedDeviceIsNotSentTheListItHolds) {
  using Got = std::map<std::string, std::vector<int64_t>>;
  auto own_sent = [&] {
    int64_t sent = -1;
    EngineInternals::With(*phone_, [&](core::Account& a, State&, Prefs&) { sent = a.Own->DevsSent; });
    return sent;
  };
  // The desktop is the only other device: nothing goes to the own devices.
  EngineInternals::ShareDevices(*phone_, core::DevID{7});
  const int64_t v1 = Ver();
  EXPECT_EQ(NewLists(), (Got{{kBob, {v1}}}));
  EXPECT_EQ(own_sent(), v1);
  EngineInternals::ShareDevices(*phone_);
  EXPECT_EQ(NewLists(), Got{});

  // A second desktop: the first one gets the new version, the new one not.
  LinkAnother();
  const int64_t v2 = Ver();
  ASSERT_GT(v2, v1);
  EngineInternals::ShareDevices(*phone_, core::DevID{9});
  EXPECT_EQ(NewLists(), (Got{{kBob, {v2}}, {"own/0000000000000007", {-1}}}));
  EXPECT_EQ(own_sent(), v2);
  EngineInternals::ShareDevices(*phone_);
  EXPECT_EQ(NewLists(), Got{});
}

TEST_F(DevListsTest, LevelSixContactGetsTheListWithItsFirstLevelSevenBody) {
  EngineInternals::ShareDevices(*phone_);
  EXPECT_EQ(NewLists().count(kCarol), 0u);
  core::Body hi = core::NewBody("text", clock_.Now());
  hi.Text = "привет";
  Result<Bytes> env = core::Seal(carol_, *alice_at_carol_, hi);
  ASSERT_TRUE(env) << env.error().Message();
  EngineInternals::Receive(*phone_, *env);
  auto got = NewLists();
  EXPECT_EQ(got[kCarol], std::vector<int64_t>{Ver()});
  // A second body does not send it again.
  hi.ID = core::NewID();
  env = core::Seal(carol_, *alice_at_carol_, hi);
  ASSERT_TRUE(env);
  EngineInternals::Receive(*phone_, *env);
  EXPECT_EQ(NewLists().count(kCarol), 0u);
}

TEST_F(DevListsTest, NoListWhileALinkIsInProgress) {
  EngineInternals::With(*phone_, [](core::Account&, State& s, Prefs&) { s.Linking = core::DevID{9}; });
  EngineInternals::ShareDevices(*phone_);
  EXPECT_TRUE(NewLists().empty());
}

TEST_F(DevListsTest, FailedSendIsTriedAgainAtTheNextOccasion) {
  // Bob's session is gone: sealing for him fails and his version stays.
  EngineInternals::With(*phone_, [](core::Account& a, State&, Prefs&) { a.ContactByID(kBob)->R.reset(); });
  EngineInternals::ShareDevices(*phone_);
  EXPECT_EQ(NewLists().count(kBob), 0u);
  int64_t sent = -1;
  EngineInternals::With(*phone_, [&](core::Account& a, State&, Prefs&) { sent = a.ContactByID(kBob)->DevsSent; });
  EXPECT_EQ(sent, 0);
}

// The lines a contact's changed list gives, by when its devices were
// listed and how the contact is known.
TEST_F(DevListsTest, ChangedListWritesLinesForNewsOnly) {
  const int64_t added_s = clock_.Now().count() / 1'000;
  auto dev = [&](uint64_t id, int64_t at_ms) {
    core::Device d;
    d.ID = core::DevID{id};
    d.At = at_ms;
    return d;
  };
  struct Case {
    const char* what;
    std::string name;
    bool group_only;
    std::vector<core::Device> added, removed;
    std::vector<std::string> want;
  };
  const int64_t before = added_s * 1'000 - 5'000, after = added_s * 1'000 + 5'000;
  const std::vector<Case> cases = {
      {"listed before the contact was added", "Боб", false, {dev(3, before), dev(4, added_s * 1'000)}, {}, {}},
      {"named, one new and one gone", "Боб", false, {dev(3, after)}, {dev(5, before)},
       {"Боб has a new device: a computer", "Боб unlinked a device"}},
      {"unnamed", "", false, {dev(3, after)}, {dev(5, after)},
       {"Your contact has a new device: a computer", "Your contact unlinked a device"}},
      {"group-only", "Боб", true, {dev(3, after)}, {dev(5, after)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = core::NewID().substr(0, 16);
    EngineInternals::With(*phone_, [&](core::Account& a, State&, Prefs&) {
      auto k = std::make_shared<core::Contact>();
      k->ID = id;
      k->Name = c.name;
      k->Added = added_s;
      k->Group = c.group_only;
      a.Contacts.push_back(k);
    });
    EngineInternals::DevLines(*phone_, id, c.added, c.removed);
    std::vector<std::string> lines;
    for (const core::Msg& m : EngineInternals::Messages(*phone_, id)) {
      ASSERT_FALSE(m.SysK.get().k.empty());
      EXPECT_EQ(m.Sys, i18n::Render("ru", m.SysK.get()));
      lines.push_back(i18n::Render("en", m.SysK.get()));
    }
    EXPECT_EQ(lines, c.want);
    // The lists were taken: a second call adds nothing.
    EngineInternals::DevLines(*phone_, id, {}, {});
    EXPECT_EQ(EngineInternals::Messages(*phone_, id).size(), c.want.size());
  }
}

TEST_F(DevListsTest, RemovedDeviceSettlesMessagesThatWaitedOnlyForIt) {
  auto line = [&](const std::string& id) {
    core::Msg m;
    m.ID = id;
    m.Mine = true;
    m.At = clock_.Now().count();
    m.Text = id;
    EngineInternals::AddLine(*phone_, kBob, m);
  };
  auto row = [&](const std::string& msg, uint64_t dev, bool park = false, std::string chat = {}) {
    Outgoing r;
    r.ID = core::NewID();
    r.Contact = kBob;
    r.Chat = std::move(chat);
    r.Msg = msg;
    r.Dev = core::DevID{dev};
    r.Park = park;
    return r;
  };
  line("only3");
  line("also5");
  line("parked");
  line("zero");
  EngineInternals::AddRows(*phone_, {row("only3", 3), row("also5", 3), row("also5", 5, false, kBob),
                                     row("parked", 3), row("parked", 5, true), row("zero", 0)});
  EngineInternals::DropOutDev(*phone_, kBob, core::DevID{3});
  EngineInternals::DropOutDev(*phone_, kBob, core::DevID{0});  // never dropped this way
  std::vector<std::pair<std::string, uint64_t>> left;
  for (const Outgoing& r : EngineInternals::Outbox(*phone_)) left.emplace_back(r.Msg, r.Dev.v);
  EXPECT_EQ(left, (std::vector<std::pair<std::string, uint64_t>>{{"also5", 5}, {"parked", 5}, {"zero", 0}}));
  std::map<std::string, int64_t> states;
  for (const core::Msg& m : EngineInternals::Messages(*phone_, kBob)) states[m.ID] = m.State;
  EXPECT_EQ(states, (std::map<std::string, int64_t>{
                        {"only3", core::kSent}, {"also5", core::kQueued}, {"parked", core::kSent}, {"zero", core::kQueued}}));
  // The outbox was written at once.
  auto stored = EngineInternals::Raw(*phone_, "outbox");
  ASSERT_TRUE(stored);
  auto rows = json::Decode<std::vector<Outgoing>>(AsString(*stored));
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 3u);
}

}  // namespace
}  // namespace zelvo::engine
