// Groups between three engines through the relay server: a group created,
// written to, given a timer and opened; seen marks settling a line; and
// receive batches whose seen-mark, pending queue, old-peer queue or group
// chat write fails, taken again after a reopen.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/seal_fixture.h"
#include "engine/pair_world.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using testing::kAliceAtBob;
using testing::kBobAtAlice;
using testing::Running;
using testing::WaitUntil;

class GroupExchangeTest : public testing::PairWorld {
 protected:
  void SetUp() override {
    PairWorld::SetUp();
    AddCarol();
    for (Engine* e : {alice_.get(), bob_.get(), carol_.get()}) {
      EngineInternals::With(*e, [](core::Account& a, State&, Prefs&) { a.ReadReceipts = true; });
      ASSERT_TRUE(EngineInternals::SaveAcc(*e));
    }
  }

  static std::optional<core::Msg> LineWith(Engine& e, const std::string& chat,
                                           const std::function<bool(const core::Msg&)>& pred) {
    for (const core::Msg& m : EngineInternals::Messages(e, chat)) {
      if (pred(m)) return m;
    }
    return std::nullopt;
  }
  static bool HasKey(Engine& e, const std::string& chat, const std::string& key) {
    return LineWith(e, chat, [&](const core::Msg& m) { return m.SysK->k == key; }).has_value();
  }
};

TEST_F(GroupExchangeTest, CreatedWrittenTimedAndSeenAcrossThreeEngines) {
  Running a(*alice_);
  Running b(*bob_);
  Running c(*carol_);
  Result<std::string> id = alice_->CreateGroup("Дача", {kBobAtAlice, kCarolAtAlice});
  ASSERT_TRUE(id) << id.error().Message();
  const std::string chat = "g" + *id;
  ASSERT_TRUE(WaitUntil([&] { return HasKey(*bob_, chat, "sys.grp.addedYou") && HasKey(*carol_, chat, "sys.grp.addedYou"); }));
  EXPECT_EQ(bob_->Group(*id).first.Members.size(), 3u);

  // Bob writes: Alice and Carol see his line, under his contact at each.
  ASSERT_TRUE(bob_->SendText(chat, "я тоже еду"));
  auto bobs = [](const core::Msg& m) { return m.Text == "я тоже еду"; };
  ASSERT_TRUE(WaitUntil([&] { return LineWith(*alice_, chat, bobs) && LineWith(*carol_, chat, bobs); }));
  EXPECT_EQ(LineWith(*alice_, chat, bobs)->From, kBobAtAlice);
  EXPECT_EQ(LineWith(*carol_, chat, bobs)->From, kBobAtCarol);

  // Alice sets a timer: both members take it and show who set it.
  ASSERT_TRUE(alice_->SetTimer(chat, 3'600));
  ASSERT_TRUE(WaitUntil([&] {
    return bob_->Group(*id).first.Timer == 3'600 && carol_->Group(*id).first.Timer == 3'600 &&
           HasKey(*bob_, chat, "sys.timer.set") && HasKey(*carol_, chat, "sys.timer.set");
  }));

  // Alice's next line needs both members' seen marks.
  ASSERT_TRUE(alice_->SendText(chat, "кто видит?"));
  auto asks = [](const core::Msg& m) { return m.Text == "кто видит?"; };
  ASSERT_TRUE(WaitUntil([&] { return LineWith(*bob_, chat, asks) && LineWith(*carol_, chat, asks); }));
  bob_->MarkOpened(chat);
  ASSERT_TRUE(WaitUntil([&] { return LineWith(*alice_, chat, asks)->SeenAt > 0; }));
  EXPECT_NE(LineWith(*alice_, chat, asks)->State, core::kSeen);
  EXPECT_GT(LineWith(*alice_, chat, asks)->Expire, 0);  // its timer runs from the first mark
  carol_->MarkOpened(chat);
  ASSERT_TRUE(WaitUntil([&] { return LineWith(*alice_, chat, asks)->State == core::kSeen; }));
  // Alice opens the chat: Bob's line starts its own timer.
  alice_->MarkOpened(chat);
  EXPECT_GT(LineWith(*alice_, chat, bobs)->SeenAt, 0);
}

TEST_F(GroupExchangeTest, FailedSeenWriteFailsTheBatchAndAReopenTakesItOnce) {
  std::optional<Running> a;
  a.emplace(*alice_);
  Running b(*bob_);
  Result<std::string> id = alice_->CreateGroup("Дача", {kBobAtAlice});
  ASSERT_TRUE(id);
  const std::string chat = "g" + *id;
  ASSERT_TRUE(alice_->SendText(chat, "прочти"));
  auto mine = [](const core::Msg& m) { return m.Text == "прочти"; };
  ASSERT_TRUE(WaitUntil([&] { return LineWith(*bob_, chat, mine).has_value(); }));

  disk_->Inject({.op = DiskOp::kWrite, .names = {"gseen"}});
  bob_->MarkOpened(chat);
  ASSERT_TRUE(WaitUntil([&] { return host_.Broken() == 1; }));
  ASSERT_TRUE(a->Stop());
  a.reset();
  alice_->Close();
  // Nothing of the failed batch reached the store.
  core::Chat stored;
  ASSERT_TRUE(OpenStore()->Get(std::string("chat-") + chat, stored).value_or(false));
  for (const core::Msg& m : stored.Msgs) EXPECT_NE(m.State, core::kSeen);

  disk_->Heal();
  alice_ = Open();
  ASSERT_TRUE(alice_);
  Running again(*alice_);
  ASSERT_TRUE(WaitUntil([&] {
    auto m = LineWith(*alice_, chat, mine);
    return m && m->State == core::kSeen;
  }));
  ASSERT_TRUE(again.Stop());
  SeenTable seen;
  ASSERT_TRUE(OpenStore()->Get("gseen", seen).value_or(false));
  const std::string msg = LineWith(*alice_, chat, mine)->ID;
  EXPECT_EQ(seen[chat][msg].Seen, std::vector<std::string>{kBobAtAlice});
}

// A member's body arrives while one record of the batch cannot be written:
// the group chat the line goes into, the old-peer queue that the member's
// arrival empties, or the pending queue that a member's first hello
// empties. The batch fails whole and the store freezes; the reopened
// engine takes the body again, shows it once and sends the waiting body
// once.
TEST_F(GroupExchangeTest, FailedQueueOrChatWriteFailsTheBatchAndAReopenTakesItOnce) {
  enum class Waiting { kNothing, kOldPeer, kPending };
  struct Case {
    const char* record;  // "chat" for the group's chat
    Waiting waiting;     // what waits at Alice for a member
  };
  // The pending case comes last: it makes Alice and Carol strangers.
  const Case cases[] = {{"chat", Waiting::kNothing}, {"goldq", Waiting::kOldPeer}, {"gpending", Waiting::kPending}};
  int broken = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    const bool pending = c.waiting == Waiting::kPending;
    std::optional<Running> a;
    a.emplace(*alice_);
    Running b(*bob_);
    Running cr(*carol_);  // takes what Alice shares with every contact
    std::vector<std::string> members{kBobAtAlice};
    if (pending) members.push_back(kCarolAtAlice);
    Result<std::string> id = alice_->CreateGroup(std::string("Дача ") + c.record, members);
    ASSERT_TRUE(id) << id.error().Message();
    const std::string chat = "g" + *id;
    ASSERT_TRUE(WaitUntil([&] {
      return HasKey(*bob_, chat, "sys.grp.addedYou") && (!pending || HasKey(*carol_, chat, "sys.grp.addedYou"));
    }));
    const std::string held_text = std::string("ждало ") + c.record;
    auto held = [&](const core::Msg& m) { return m.Text == held_text; };
    if (c.waiting == Waiting::kOldPeer) {
      core::Body h = core::NewBody("text", clock_.Now());
      h.G = *id;
      h.Text = held_text;
      Bytes bob_dh;
      EngineInternals::With(*alice_, [&](core::Account& acc, State&, Prefs&) {
        bob_dh = acc.ContactByID(kBobAtAlice)->Peer.DH;
      });
      EngineInternals::HoldOld(*alice_, *id, bob_dh, h);
      ASSERT_EQ(EngineInternals::OldQ(*alice_).size(), 1u);
    }
    if (pending) {
      // Carol stays in the group but Alice and Carol forget each other: a
      // group text leaves a pending row for her until they meet again.
      EngineInternals::With(*alice_, [](core::Account& acc, State&, Prefs&) {
        std::erase_if(acc.Contacts, [](const auto& k) { return k->ID == kCarolAtAlice; });
      });
      EngineInternals::With(*carol_, [](core::Account& acc, State&, Prefs&) {
        std::erase_if(acc.Contacts, [](const auto& k) { return k->ID == kAliceAtCarol; });
      });
      ASSERT_TRUE(EngineInternals::SaveAcc(*alice_));
      ASSERT_TRUE(EngineInternals::SaveAcc(*carol_));
      ASSERT_TRUE(alice_->SendText(chat, held_text));
      ASSERT_EQ(EngineInternals::Pend(*alice_).size(), 1u);
    }

    const std::string name = std::string(c.record) == "chat" ? "chat-" + chat : c.record;
    disk_->Inject({.op = DiskOp::kWrite, .names = {name}});
    const std::string text = std::string("пишу ") + c.record;
    if (pending) {
      // Carol takes Alice's invite: her hello makes her Alice's contact
      // again, and the pending row leaves in that batch.
      Result<std::string> link = alice_->NewInvite(false);
      ASSERT_TRUE(link) << link.error().Message();
      ASSERT_TRUE(carol_->AcceptInvite(*link, false));
    } else {
      ASSERT_TRUE(bob_->SendText(chat, text));
    }
    ++broken;
    ASSERT_TRUE(WaitUntil([&] { return host_.Broken() == broken; }));
    ASSERT_TRUE(a->Stop());
    a.reset();
    alice_->Close();
    // The failed record kept its last good content: the chat without
    // Bob's line, or the queue with the waiting row.
    if (c.waiting != Waiting::kNothing) {
      std::vector<GroupPending> rows;
      ASSERT_TRUE(OpenStore()->Get(c.record, rows).value_or(false));
      EXPECT_EQ(rows.size(), 1u);
    } else {
      core::Chat stored;
      ASSERT_TRUE(OpenStore()->Get("chat-" + chat, stored).value_or(false));
      for (const core::Msg& m : stored.Msgs) EXPECT_NE(m.Text, text);
    }

    disk_->Heal();
    alice_ = Open();
    ASSERT_TRUE(alice_);
    Running again(*alice_);
    auto bobs = [&](const core::Msg& m) { return m.Text == text; };
    if (!pending) {
      ASSERT_TRUE(WaitUntil([&] { return LineWith(*alice_, chat, bobs).has_value(); }));
    }
    if (c.waiting != Waiting::kNothing) {
      // The waiting body went out with the failed batch's outbox; a row
      // left behind in the queue goes again when the member is next heard
      // from, and the member shows the body once.
      Engine& member = pending ? *carol_ : *bob_;
      ASSERT_TRUE(WaitUntil([&] { return LineWith(member, chat, held).has_value(); }));
      ASSERT_TRUE(member.SendText(chat, "ещё"));
      ASSERT_TRUE(WaitUntil([&] {
        return EngineInternals::OldQ(*alice_).empty() && EngineInternals::Pend(*alice_).empty() &&
               EngineInternals::Outbox(*alice_).empty();
      }));
      const auto at_member = EngineInternals::Messages(member, chat);
      EXPECT_EQ(std::count_if(at_member.begin(), at_member.end(), held), 1);
    }
    ASSERT_TRUE(again.Stop());
    const auto lines = EngineInternals::Messages(*alice_, chat);
    if (!pending) {
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(), bobs), 1);
    }
    for (const char* queue : {"goldq", "gpending"}) {
      std::vector<GroupPending> left;
      (void)OpenStore()->Get(queue, left);
      EXPECT_TRUE(left.empty()) << queue;
    }
  }
}

}  // namespace
}  // namespace zelvo::engine
