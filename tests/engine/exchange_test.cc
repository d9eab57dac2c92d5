// Two engines exchanging messages through the relay server over real
// sockets, and the commit of a received batch.
#include <gtest/gtest.h>

#include "core/account/reset.h"
#include "core/errors.h"
#include "core/ids.h"
#include "engine/pair_world.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using store::testkit::FaultDisk;
using testing::RecordingHost;
using testing::Running;
using testing::WaitUntil;

using testing::kAliceAtBob;
using testing::kBobAtAlice;

class ExchangeTest : public testing::PairWorld {
 protected:
  // Sends a text from `from` to its contact `to`; gives the line's ID.
  std::string Send(Engine& from, const std::string& to, const std::string& text) {
    EXPECT_TRUE(from.SendText(to, text));
    auto lines = EngineInternals::Messages(from, to);
    return lines.empty() ? std::string() : lines.back().ID.str();
  }
};

TEST_F(ExchangeTest, TextsAndReadMarksBothWays) {
  Running a(*alice_);
  Running b(*bob_);
  const std::string hi = Send(*alice_, kBobAtAlice, "привет");
  ASSERT_TRUE(WaitUntil([&] { return Has(*bob_, kAliceAtBob, hi); }));
  ASSERT_TRUE(WaitUntil([&] { return StateOf(*alice_, kBobAtAlice, hi) == core::kSent; }));
  EXPECT_EQ(Find(EngineInternals::Messages(*bob_, kAliceAtBob), hi)->Text, "привет");

  // Bob reads it and answers.
  bob_->MarkOpened(kAliceAtBob);
  const std::string reply = Send(*bob_, kAliceAtBob, "и тебе");
  ASSERT_TRUE(WaitUntil([&] { return StateOf(*alice_, kBobAtAlice, hi) == core::kSeen; }));
  ASSERT_TRUE(WaitUntil([&] { return Has(*alice_, kBobAtAlice, reply); }));
  ASSERT_TRUE(WaitUntil([&] { return !host_.Notices().empty(); }));
  EXPECT_EQ(host_.Notices().back().Chat, kBobAtAlice);
  EXPECT_FALSE(host_.Changes().empty());

  // The batches were acknowledged: nothing waits in either mailbox.
  Bytes alice_box, bob_box;
  EngineInternals::With(*alice_, [&](core::Account& acc, State&, Prefs&) { alice_box = acc.MyBox(); });
  EngineInternals::With(*bob_, [&](core::Account& acc, State&, Prefs&) { bob_box = acc.MyBox(); });
  ASSERT_TRUE(WaitUntil([&] {
    return relay_.server().mailboxes().Contents(alice_box).value_or(std::vector<relay::Packet>{}).empty() &&
           relay_.server().mailboxes().Contents(bob_box).value_or(std::vector<relay::Packet>{}).empty();
  }));
}

TEST_F(ExchangeTest, ReceiverRestartsInBetween) {
  {
    Running b(*bob_);
    ASSERT_TRUE(WaitUntil([&] { return relay_.Requests("/v1/box/get") >= 1; }));
    ASSERT_TRUE(b.Stop());
  }
  bob_->Close();
  bob_.reset();
  std::string first;
  {
    Running a(*alice_);
    first = Send(*alice_, kBobAtAlice, "пока тебя не было");
    ASSERT_TRUE(WaitUntil([&] { return StateOf(*alice_, kBobAtAlice, first) == core::kSent; }));
  }
  bob_ = OpenBob();
  Running b(*bob_);
  ASSERT_TRUE(WaitUntil([&] { return Has(*bob_, kAliceAtBob, first); }));
}

TEST_F(ExchangeTest, BatchThatCannotBeStoredIsNotAcknowledged) {
  bob_disk_->Inject({.op = DiskOp::kWrite, .names = {std::string("chat-") + kAliceAtBob}});
  Bytes bob_box;
  EngineInternals::With(*bob_, [&](core::Account& acc, State&, Prefs&) { bob_box = acc.MyBox(); });
  std::string id;
  {
    Running a(*alice_);
    Running b(*bob_);
    id = Send(*alice_, kBobAtAlice, "не сохранится");
    ASSERT_TRUE(WaitUntil([&] { return bob_host_.Broken() == 1; }));
    // The receive loop ended; the send and media loops go on.
    ASSERT_TRUE(WaitUntil([&] { return EngineInternals::LoopsRunning(*bob_) == 2; }));
    EXPECT_EQ(EngineInternals::Cursor(*bob_), 0);
    EXPECT_EQ(relay_.server().mailboxes().Contents(bob_box).value_or(std::vector<relay::Packet>{}).size(), 1u);
  }
  EXPECT_EQ(bob_host_.Broken(), 1);
  Status broken = bob_->Broken();
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().Is(core::ErrStoreFrozen()));
  // A later change is refused: the store is frozen for this engine's life.
  EXPECT_FALSE(bob_->SetForceRelay(false));
  bob_->Close();
  bob_.reset();
  bob_disk_->Heal();
  bob_ = OpenBob();
  Running b(*bob_);
  ASSERT_TRUE(WaitUntil([&] { return Has(*bob_, kAliceAtBob, id); }));
}

// A batch writes each chat once, when it commits, not once per envelope:
// a fault on the chat's second write never fires for three texts taken
// in one batch.
TEST_F(ExchangeTest, BatchWritesEachChatOnce) {
  std::vector<std::string> ids;
  ASSERT_TRUE(EngineInternals::EnsureBox(*bob_));
  {
    Running a(*alice_);
    for (const char* text : {"раз", "два", "три"}) ids.push_back(Send(*alice_, kBobAtAlice, text));
    ASSERT_TRUE(WaitUntil([&] { return EngineInternals::OutboxRows(*alice_) == 0; }));
  }
  bob_disk_->Inject({.op = DiskOp::kWrite, .names = {std::string("chat-") + kAliceAtBob}, .nth = 2});
  Running b(*bob_);
  ASSERT_TRUE(WaitUntil([&] {
    return Has(*bob_, kAliceAtBob, ids[0]) && Has(*bob_, kAliceAtBob, ids[1]) && Has(*bob_, kAliceAtBob, ids[2]);
  }));
  ASSERT_TRUE(b.Stop());
  EXPECT_EQ(bob_disk_->Injected(), 0);
  EXPECT_EQ(bob_host_.Broken(), 0);
  // Stored: a new engine on Bob's store has all three.
  bob_disk_->Heal();
  bob_->Close();
  bob_ = OpenBob();
  for (const std::string& id : ids) EXPECT_TRUE(Has(*bob_, kAliceAtBob, id));
}

// The process dies while a message is queued: its account write or its
// outbox write failed, and the engine is dropped and opened again. Every
// envelope the outbox kept must still open at the receiver, and so must
// everything sealed after the restart: the stored ratchet is never behind
// a stored envelope.
TEST_F(ExchangeTest, CrashWhileQueueingKeepsRatchetAndOutboxInStep) {
  for (const char* record : {"account", "outbox"}) {
    SCOPED_TRACE(record);
    const std::string before = Send(*alice_, kBobAtAlice, std::string("до ") + record);
    disk_->Inject({.op = DiskOp::kWrite, .names = {record}});
    core::Body lost = core::NewBody("text", clock_.Now());
    lost.Text = "потеряно";
    EXPECT_FALSE(EngineInternals::EnqueueTo(*alice_, kBobAtAlice, kBobAtAlice, lost.ID, lost, 0));
    alice_->Close();
    alice_.reset();
    disk_->Heal();
    alice_ = Open();
    ASSERT_TRUE(alice_);
    // The envelope of the failed write never reached the stored outbox.
    for (const Outgoing& r : EngineInternals::Outbox(*alice_)) EXPECT_NE(r.Msg, lost.ID);
    const std::string after = Send(*alice_, kBobAtAlice, std::string("после ") + record);
    Running a(*alice_);
    Running b(*bob_);
    ASSERT_TRUE(WaitUntil([&] { return Has(*bob_, kAliceAtBob, before) && Has(*bob_, kAliceAtBob, after); }));
    EXPECT_FALSE(Has(*bob_, kAliceAtBob, lost.ID));
    EXPECT_TRUE(bob_->Broken());
  }
}

TEST_F(ExchangeTest, RelayCursorIsNotFollowedBlindly) {
  Bytes bob_box;
  EngineInternals::With(*bob_, [&](core::Account& acc, State&, Prefs&) { bob_box = acc.MyBox(); });
  for (int64_t lie : {int64_t{1000}, int64_t{-5}, int64_t{0}}) {
    SCOPED_TRACE(lie);
    relay_.faults().LieLast(bob_box, lie);
    Running a(*alice_);
    Running b(*bob_);
    const std::string id = Send(*alice_, kBobAtAlice, "x");
    ASSERT_TRUE(WaitUntil([&] { return Has(*bob_, kAliceAtBob, id); }));
    // Acknowledged up to what was received, not to what the relay claimed.
    EXPECT_TRUE(WaitUntil([&] {
      return relay_.server().mailboxes().Contents(bob_box).value_or(std::vector<relay::Packet>{}).empty();
    }));
    ASSERT_TRUE(b.Stop());
    const int64_t cursor = EngineInternals::Cursor(*bob_);
    EXPECT_GT(cursor, 0);
    EXPECT_LT(cursor, 1000);
  }
}

// Bob restarts his session with Alice (as a device restored from a backup
// does). Alice's engine shows the reset, drops the rows still queued for
// Bob under the old session with a line counting the lines not sent (which
// then show as failed), and both go on writing in the new session.
TEST_F(ExchangeTest, AContactsResetDropsUnsentRowsAndTheSessionGoesOn) {
  Bytes bob_box;
  EngineInternals::With(*alice_, [&](core::Account& acc, State&, Prefs&) {
    bob_box = acc.ContactByID(kBobAtAlice)->Box;
  });
  ASSERT_TRUE(EngineInternals::EnsureBox(*alice_));
  ASSERT_TRUE(EngineInternals::EnsureBox(*bob_));
  // Alice's texts cannot reach Bob's mailbox for now.
  relay_.faults().ForceItemStatus(bob_box, 500);
  Running a(*alice_);
  const std::string lost1 = Send(*alice_, kBobAtAlice, "не дойдёт");
  const std::string lost2 = Send(*alice_, kBobAtAlice, "и это тоже");
  ASSERT_TRUE(WaitUntil([&] { return relay_.Requests("/v1/box/putmany") >= 1; }));

  std::vector<Outgoing> reset;
  EngineInternals::With(*bob_, [&](core::Account& acc, State&, Prefs&) {
    auto alice = acc.ContactByID(kAliceAtBob);
    Result<Bytes> env = core::ResetContact(acc, *alice, clock_.Now());
    ASSERT_TRUE(env) << env.error().Message();
    reset.push_back(Outgoing{.ID = core::NewID(), .Host = alice->Host, .Box = alice->Box, .Env = std::move(*env),
                             .Contact = alice->ID, .At = clock_.Now().count()});
  });
  ASSERT_TRUE(EngineInternals::SaveAcc(*bob_));
  EngineInternals::AddRows(*bob_, reset);
  Running b(*bob_);

  auto line = [&](const std::string& key) -> std::optional<core::Msg> {
    for (const core::Msg& m : EngineInternals::Messages(*alice_, kBobAtAlice)) {
      if (m.SysK->k == key) return m;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(WaitUntil([&] { return line("sys.restore.peer").has_value(); }));
  ASSERT_TRUE(line("sys.restore.notSent").has_value());
  EXPECT_EQ(line("sys.restore.notSent")->SysK->p.at("n"), "2");
  EXPECT_EQ(StateOf(*alice_, kBobAtAlice, lost1), core::kFailed);
  EXPECT_EQ(StateOf(*alice_, kBobAtAlice, lost2), core::kFailed);
  // Rows queued since (answers in the new session) may wait; the old ones
  // are gone.
  for (const Outgoing& r : EngineInternals::Outbox(*alice_)) {
    EXPECT_NE(r.Msg, lost1);
    EXPECT_NE(r.Msg, lost2);
  }

  // The new session carries texts both ways.
  relay_.faults().Clear();
  const std::string after = Send(*alice_, kBobAtAlice, "снова на связи");
  const std::string answer = Send(*bob_, kAliceAtBob, "вижу");
  ASSERT_TRUE(WaitUntil([&] { return Has(*bob_, kAliceAtBob, after) && Has(*alice_, kBobAtAlice, answer); }));
  EXPECT_FALSE(Has(*bob_, kAliceAtBob, lost1));
  EXPECT_EQ(host_.Broken(), 0);
}

}  // namespace
}  // namespace zelvo::engine
