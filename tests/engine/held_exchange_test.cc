// A contact's new desktop writes before its device list has arrived: the
// running engine holds the envelope and opens it once the list comes. And a
// contact whose mailbox is gone: its rows are parked, and sent as soon as
// it writes again. Alice is the world's engine; Bob's phone and desktop are
// accounts in memory that post to her mailbox through the relay.
#include <gtest/gtest.h>

#include "core/account/sync.h"
#include "core/devices/devices_fixture.h"
#include "core/devices/owndevices.h"
#include "core/devices/sealto.h"
#include "core/devices/steps.h"
#include "core/devices/synccontact.h"
#include "core/errors.h"
#include "core/seal_fixture.h"
#include "engine/engine_world.h"
#include "engine/pair_world.h"
#include "store/mem_disk.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using testing::kAliceAtBob;
using testing::kBobAtAlice;
using testing::Running;
using testing::WaitUntil;

class HeldExchangeTest : public testing::EngineWorld {
 protected:
  void SetUp() override {
    alice_ = Open();
    ASSERT_TRUE(alice_);
    core::InstallDeviceSteps(steps_);
    bob_ = core::NewAccount();
    std::optional<core::Body> alice_list;
    Bytes env;
    EngineInternals::With(*alice_, [&](core::Account& a, State&, Prefs&) {
      alice_at_bob_ = core::testing::Connect(bob_, a, kAliceAtBob, kBobAtAlice).first;
      core::EnsureDevices(a, Now());
      alice_list = core::DevicesBody(a, Now());
      ASSERT_TRUE(alice_list);
      Result<Bytes> sealed = core::SealTo(a, *a.ContactByID(kBobAtAlice), core::DevID{}, Now(), *alice_list);
      ASSERT_TRUE(sealed) << sealed.error().Message();
      env = *sealed;
      a.ContactByID(kBobAtAlice)->DevsSent = alice_list->Devs->Ver;  // Bob opens it below
      alice_box_ = a.MyBox();
    });
    ASSERT_TRUE(EngineInternals::SaveAcc(*alice_));
    core::EnsureDevices(bob_, Now());
    Tick();
    ASSERT_TRUE(core::Open(bob_, steps_, env, Now()).ok());
    Tick();
    desk_ = core::testing::LinkNew(bob_, 5, Now());
    Tick();
    // Bob's phone tells the desktop about Alice.
    core::Body sync = core::NewBody("sync", Now());
    core::Sync s;
    s.Op = "contact";
    s.Contact = core::SyncContactOf(bob_, *alice_at_bob_);
    sync.Sync = s;
    Result<Bytes> to_desk = core::SealTo(bob_, *bob_.Own, core::DevID{5}, Now(), sync);
    ASSERT_TRUE(to_desk) << to_desk.error().Message();
    Tick();
    core::Opened o = core::Open(desk_, steps_, *to_desk, Now());
    ASSERT_TRUE(o.ok()) << o.error->Message();
    Tick();
  }

  UnixMillis Now() const { return clock_.Now(); }
  void Tick() { clock_.Advance(1); }

  // A text from `from` (Bob's phone or desktop) to Alice.
  Bytes TextFrom(core::Account& from, const std::string& id, const std::string& text) {
    core::Body b = core::NewBody("text", Now());
    b.ID = id;
    b.Text = text;
    return SealToAlice(from, b);
  }
  Bytes SealToAlice(core::Account& from, const core::Body& b) {
    core::Contact* alice = nullptr;
    for (auto& c : from.Contacts) {
      if (c->Peer.Sign == alice_at_bob_->Peer.Sign) alice = c.get();
    }
    EXPECT_NE(alice, nullptr);
    Result<Bytes> env = core::SealTo(from, *alice, core::DevID{}, Now(), b);
    EXPECT_TRUE(env) << env.error().Message();
    Tick();
    return env ? *env : Bytes{};
  }
  void Post(ByteView env) {
    store::Client relay = store::NewClient(relay_.Base(), Options().relay);
    ASSERT_TRUE(relay.Put({}, alice_box_, env));
  }
  size_t Waiting() {
    return relay_.server().mailboxes().Contents(alice_box_).value_or(std::vector<relay::Packet>{}).size();
  }
  bool Has(Engine& e, const std::string& id) {
    for (const core::Msg& m : EngineInternals::Messages(e, kBobAtAlice)) {
      if (m.ID == id) return true;
    }
    return false;
  }

  std::unique_ptr<Engine> alice_;
  core::OpenSteps steps_;  // as the engine installs them
  core::Account bob_;   // Bob's phone
  core::Account desk_;  // Bob's new desktop, device 5
  std::shared_ptr<core::Contact> alice_at_bob_;
  Bytes alice_box_;
};

TEST_F(HeldExchangeTest, DesktopTextWaitsForTheDeviceList) {
  Running run(*alice_);
  ASSERT_TRUE(WaitUntil([&] { return relay_.Requests("/v1/box/get") >= 1; }));
  const std::string id(32, 'd');
  Post(TextFrom(desk_, id, "с ноутбука"));
  ASSERT_TRUE(WaitUntil([&] { return EngineInternals::Held(*alice_).size() == 1; }));
  const HeldEnv held = EngineInternals::Held(*alice_)[0];
  EXPECT_EQ(held.C, kBobAtAlice);  // traced to Bob by his account's intro
  EXPECT_EQ(held.From, desk_.Me->Bundle().DH);  // the desktop's own device key
  EXPECT_FALSE(Has(*alice_, id));
  // The batch was taken: the relay no longer keeps the envelope, the list does.
  ASSERT_TRUE(WaitUntil([&] { return Waiting() == 0; }));

  // Bob's phone sends its list with the desktop on it.
  std::optional<core::Body> list = core::DevicesBody(bob_, Now());
  ASSERT_TRUE(list);
  Post(SealToAlice(bob_, *list));
  ASSERT_TRUE(WaitUntil([&] { return Has(*alice_, id); }));
  EXPECT_TRUE(EngineInternals::Held(*alice_).empty());
  ASSERT_TRUE(run.Stop());
  alice_->Close();
  alice_ = Open();
  EXPECT_TRUE(EngineInternals::Held(*alice_).empty());
  EXPECT_TRUE(Has(*alice_, id));
}

TEST_F(HeldExchangeTest, HeldListThatCannotBeStoredFailsTheBatch) {
  disk_->Inject({.op = DiskOp::kWrite, .names = {"held"}});
  {
    Running run(*alice_);
    ASSERT_TRUE(WaitUntil([&] { return relay_.Requests("/v1/box/get") >= 1; }));  // the mailbox is open
    Post(TextFrom(desk_, std::string(32, 'e'), "не сохранится"));
    ASSERT_TRUE(WaitUntil([&] { return host_.Broken() == 1; }));
    EXPECT_EQ(Waiting(), 1u);  // not acknowledged
  }
  alice_->Close();
  disk_->Heal();
  alice_ = Open();
  EXPECT_TRUE(EngineInternals::Held(*alice_).empty());
  Running run(*alice_);
  ASSERT_TRUE(WaitUntil([&] { return EngineInternals::Held(*alice_).size() == 1; }));
}

TEST_F(HeldExchangeTest, ParkedRowsGoWhenTheContactWrites) {
  const Bytes bob_box = bob_.MyBox();
  store::Client relay = store::NewClient(relay_.Base(), Options().relay);
  ASSERT_TRUE(relay.BoxOpen({}, bob_.BoxSecret.view()));
  relay_.faults().ReportGone(bob_box);
  core::Body b = core::NewBody("text", Now());
  b.Text = "ты где?";
  core::Msg line;
  line.ID = b.ID;
  line.Mine = true;
  line.Text = b.Text;
  EngineInternals::AddLine(*alice_, kBobAtAlice, line);
  ASSERT_TRUE(EngineInternals::EnqueueTo(*alice_, kBobAtAlice, kBobAtAlice, b.ID, b, 0));
  auto parked = [&] {
    auto rows = EngineInternals::Outbox(*alice_);
    return rows.size() == 1 && rows[0].Park;
  };
  Running run(*alice_);
  auto marked = [&] {
    bool any = false;
    EngineInternals::With(*alice_, [&](core::Account&, State& s, Prefs&) { any = s.Unreach.contains(kBobAtAlice); });
    return any;
  };
  ASSERT_TRUE(WaitUntil(marked));
  EXPECT_FALSE(parked());  // within the grace the row waits
  clock_.Advance(kUnreachGraceMs);
  ASSERT_TRUE(WaitUntil([&] {
    alice_->Kick();
    return parked();
  }));
  relay_.faults().ReportGone(bob_box, false);
  Post(TextFrom(bob_, std::string(32, 'f'), "я тут"));
  ASSERT_TRUE(WaitUntil([&] { return EngineInternals::Outbox(*alice_).empty(); }));
  EXPECT_EQ(relay_.server().mailboxes().Contents(bob_box).value_or(std::vector<relay::Packet>{}).size(), 1u);
  ASSERT_TRUE(WaitUntil([&] {
    for (const core::Msg& m : EngineInternals::Messages(*alice_, kBobAtAlice)) {
      if (m.ID == b.ID) return m.State == core::kSent;
    }
    return false;
  }));
}

TEST_F(HeldExchangeTest, TickerAgesHeldEnvelopes) {
  Running run(*alice_);
  const int64_t now = Now().count();
  EngineInternals::Hold(*alice_, Bytes{1}, now - kHeldMaxAgeMs, Bytes(32, 1), kBobAtAlice);
  EngineInternals::Hold(*alice_, Bytes{2}, now, Bytes(32, 1), kBobAtAlice);
  clock_.Advance(1);
  ASSERT_TRUE(WaitUntil([&] { return EngineInternals::Held(*alice_).size() == 1; }));
  EXPECT_EQ(EngineInternals::Held(*alice_)[0].Env, Bytes{2});
  ASSERT_TRUE(run.Stop());
  alice_->Close();
  alice_ = Open();
  ASSERT_EQ(EngineInternals::Held(*alice_).size(), 1u);  // the aged list was stored
}

}  // namespace
}  // namespace zelvo::engine
