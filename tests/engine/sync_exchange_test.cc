// Records between a running phone and its running linked desktop through
// the relay server, when the desktop cannot store what a record changed.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/account/body.h"
#include "core/account/sync.h"
#include "engine/sync_world.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using testing::Running;
using testing::SyncWorld;
using testing::WaitUntil;

class SyncExchangeTest : public SyncWorld {};

// A record whose chat, preferences, account or outbox write fails fails
// its batch: nothing is acknowledged, the store freezes and OnBroken runs
// once; the reopened desktop applies the record once.
TEST_F(SyncExchangeTest, FailedWriteFailsTheBatch) {
  core::Body text = core::NewBody("text", clock_.Now());
  text.Text = "копия";
  struct Case {
    std::string record;  // the store record whose write fails
    core::Sync s;
    std::function<bool(Engine&)> applied;
  };
  const std::vector<Case> cases = {
      {std::string("chat-") + kBob, {.Op = "sent", .Peer = BobSign(), .Msg = text},
       [&](Engine& e) { return EngineInternals::Messages(e, kBob).size() == 1; }},
      {"prefs", {.Op = "chat", .Peer = BobSign(), .Chat = core::SyncChat{.Pin = 42}},
       [&](Engine& e) { return CP(e, kBob).Pin == 42; }},
      {"account", {.Op = "name", .Peer = BobSign(), .Name = "Борис"},
       [&](Engine& e) { return e.Contact(kBob).first.Name == "Борис"; }},
      {"outbox", {.Op = "delete", .Peer = BobSign()},
       // Bob's rows only: the running desktop may queue rows of its own
       // for the phone meanwhile.
       [&](Engine& e) {
         const std::vector<Outgoing> rows = EngineInternals::Outbox(e);
         return !e.Contact(kBob).second &&
                std::none_of(rows.begin(), rows.end(), [](const Outgoing& r) { return r.Contact == kBob; });
       }},
  };
  int broken = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    Bytes desk_box;
    EngineInternals::With(*desk_, [&](core::Account& a, State&, Prefs&) { desk_box = a.MyBox(); });
    if (c.record == "outbox") {
      // A row for Bob that waits for his hello, so that deleting him
      // changes the outbox.
      Outgoing row;
      row.ID = std::string(32, '5');
      row.Contact = kBob;
      row.Hold = true;
      EngineInternals::AddRows(*desk_, {row});
      ASSERT_TRUE(EngineInternals::SaveOutbox(*desk_));
    }
    ASSERT_TRUE(EngineInternals::SyncOut(*phone_, 0, c.s));
    {
      Running phone(*phone_);
      ASSERT_TRUE(WaitUntil([&] { return phone_->Pending() == 0; }));
    }
    desk_disk_->Inject({.op = DiskOp::kWrite, .names = {c.record}});
    {
      Running desk(*desk_);
      ASSERT_TRUE(WaitUntil([&] { return desk_host_.Broken() == broken + 1; }));
    }
    ++broken;
    EXPECT_EQ(relay_.server().mailboxes().Contents(desk_box).value_or(std::vector<relay::Packet>{}).size(), 1u);
    desk_disk_->Heal();
    ReopenDesk();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(c.applied(*desk_));
    {
      Running desk(*desk_);
      ASSERT_TRUE(WaitUntil([&] { return c.applied(*desk_); }));
      ASSERT_TRUE(WaitUntil([&] {
        return relay_.server().mailboxes().Contents(desk_box).value_or(std::vector<relay::Packet>{}).empty();
      }));
    }
    EXPECT_TRUE(c.applied(*desk_));
    EXPECT_EQ(desk_host_.Broken(), broken);
  }
}

// Records of one batch that each change the preferences (a pin, an
// archived group, the folders) all reach the desktop's disk before the
// batch is acknowledged: the reopened desktop has every one of them.
TEST_F(SyncExchangeTest, PreferencesOfABatchAreStoredBeforeItsAcknowledgement) {
  const std::string bob_key = *EngineInternals::SyncKeyOf(*phone_, kBob);
  const std::vector<core::Sync> records = {
      {.Op = "chat", .Peer = BobSign(), .Chat = core::SyncChat{.Pin = 42}},
      {.Op = "chat", .G = Group(), .Chat = core::SyncChat{.Arch = true}},
      {.Op = "folders", .Folders = std::vector<core::SyncFolder>{{"Работа", {bob_key}}}},
  };
  for (const core::Sync& s : records) ASSERT_TRUE(EngineInternals::SyncOut(*phone_, 0, s));
  {
    Running phone(*phone_);
    ASSERT_TRUE(WaitUntil([&] { return phone_->Pending() == 0; }));
  }
  Bytes desk_box;
  EngineInternals::With(*desk_, [&](core::Account& a, State&, Prefs&) { desk_box = a.MyBox(); });
  ASSERT_EQ(relay_.server().mailboxes().Waiting(desk_box), records.size());
  {
    Running desk(*desk_);
    ASSERT_TRUE(WaitUntil([&] { return relay_.server().mailboxes().Waiting(desk_box) == size_t{0}; }));
  }
  ReopenDesk();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(CP(*desk_, kBob).Pin, 42);
  EXPECT_TRUE(CP(*desk_, GroupKey()).Archived);
  Prefs stored;
  EngineInternals::With(*desk_, [&](core::Account&, State&, Prefs& p) { stored = p; });
  ASSERT_EQ(stored.Folders.size(), 1u);
  EXPECT_EQ(stored.Folders[0].Chats, std::vector<std::string>{kBob});
  EXPECT_EQ(desk_host_.Broken(), 0);
}

// Settings and chat-list changes made on one running device show on the
// other: the phone's name and timer, the desktop's pin.
TEST_F(SyncExchangeTest, ChangesReachTheOtherDevice) {
  Running phone(*phone_);
  Running desk(*desk_);
  ASSERT_TRUE(phone_->SetName("Алиса"));
  ASSERT_TRUE(phone_->SetDefaultTimer(86400));
  ASSERT_TRUE(WaitUntil([&] { return desk_->Settings().DefaultTimer == 86400; }));
  EngineInternals::With(*desk_, [](core::Account& a, State&, Prefs&) { EXPECT_EQ(a.Name, "Алиса"); });
  ASSERT_TRUE(desk_->SetPinned(kBob, true));
  ASSERT_TRUE(WaitUntil([&] { return CP(*phone_, kBob).Pin != 0; }));
  EXPECT_EQ(CP(*phone_, kBob).Pin, CP(*desk_, kBob).Pin);
}

}  // namespace
}  // namespace zelvo::engine
