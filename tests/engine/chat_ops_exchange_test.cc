// Edits, deletes, reactions, polls and scheduled messages between two
// engines through the relay server: each change arrives and both sides
// show the same.
#include <gtest/gtest.h>

#include "core/groups/groupacc.h"
#include "engine/errors.h"
#include "engine/pair_world.h"

namespace zelvo::engine {
namespace {

using testing::kAliceAtBob;
using testing::kBobAtAlice;
using testing::Running;
using testing::WaitUntil;

// Each test drives one engine through its public calls and polls the other's history until the
// change shows there. The same chat has a different key on each side: Alice's engine knows Bob as
// kBobAtAlice, Bob's knows Alice as kAliceAtBob, while a line's ID is the same at both.
class ChatOpsExchangeTest : public testing::PairWorld {
 protected:
  // Gives a copy, because Find points into the local vector, which is gone after the return;
  // nullopt when the chat has no such line.
  std::optional<core::Msg> LineOf(Engine& e, const std::string& chat, const std::string& id) {
    std::vector<core::Msg> lines = EngineInternals::Messages(e, chat);
    const core::Msg* m = Find(lines, id);
    return m ? std::optional<core::Msg>(*m) : std::nullopt;
  }
  // Waits until the line exists on `e` and `pred` holds for it.
  bool WaitLine(Engine& e, const std::string& chat, const std::string& id,
                const std::function<bool(const core::Msg&)>& pred) {
    return WaitUntil([&] {
      std::optional<core::Msg> m = LineOf(e, chat, id);
      return m && pred(*m);
    });
  }
  // A group of Alice's with Bob, held by both engines; its chat key.
  std::string SharedGroup() {
    // The state is built at Alice and applied straight to Bob's account, so no invitation has to
    // travel first. ASSERT needs a function returning void, hence its use inside the lambdas and
    // EXPECT outside them.
    core::GroupState state;
    Bytes alice_key;
    EngineInternals::With(*alice_, [&](core::Account& a, State&, Prefs&) {
      auto g = core::CreateGroup(a, "Друзья", std::vector<std::shared_ptr<core::Contact>>{a.ContactByID(kBobAtAlice)},
                                 clock_.Now());
      ASSERT_TRUE(g) << g.error().Message();
      state = **g;
      alice_key = core::myDH(a);
    });
    EngineInternals::With(*bob_, [&](core::Account& b, State&, Prefs&) {
      ASSERT_TRUE(core::applyGroup(b, alice_key, state));
    });
    EXPECT_TRUE(EngineInternals::SaveAcc(*alice_));
    EXPECT_TRUE(EngineInternals::SaveAcc(*bob_));
    return "g" + state.ID;
  }
  template <class V>
  static V Of(const std::map<std::string, V>& m, const std::string& key) {
    // A missing key reads as V{}, so a vote that has not arrived yet compares as an empty choice
    // and a waiting predicate goes on polling.
    auto it = m.find(key);
    return it == m.end() ? V{} : it->second;
  }
};

TEST_F(ChatOpsExchangeTest, EditReactionAndDeleteArriveOnBothSides) {
  Running a(*alice_);
  Running b(*bob_);
  ASSERT_TRUE(alice_->SendText(kBobAtAlice, "привет"));
  const std::string hi = EngineInternals::Messages(*alice_, kBobAtAlice).back().ID;
  ASSERT_TRUE(WaitLine(*bob_, kAliceAtBob, hi, [](const core::Msg& m) { return m.Text == "привет"; }));

  ASSERT_TRUE(alice_->Edit(kBobAtAlice, hi, "привет!"));
  ASSERT_TRUE(WaitLine(*bob_, kAliceAtBob, hi, [](const core::Msg& m) { return m.Text == "привет!"; }));
  EXPECT_EQ(LineOf(*bob_, kAliceAtBob, hi)->EditAt, LineOf(*alice_, kBobAtAlice, hi)->EditAt);

  ASSERT_TRUE(bob_->React(kAliceAtBob, hi, "👍"));
  // Reactions are keyed by who made them as the holder sees it: Bob's own stands under "" in his
  // engine and under kBobAtAlice in Alice's.
  ASSERT_TRUE(WaitLine(*alice_, kBobAtAlice, hi, [](const core::Msg& m) {
    return Of<std::string>(m.Tally->Reacts, kBobAtAlice) == "👍";
  }));
  EXPECT_EQ(Of<std::string>(LineOf(*bob_, kAliceAtBob, hi)->Tally->Reacts, ""), "👍");

  ASSERT_TRUE(alice_->DeleteAll(kBobAtAlice, {hi}));
  // Deleting for all keeps the line in the history as a marker: Deleted is set, while text and
  // reactions are emptied.
  ASSERT_TRUE(WaitLine(*bob_, kAliceAtBob, hi, [](const core::Msg& m) { return m.Deleted; }));
  const core::Msg there = *LineOf(*bob_, kAliceAtBob, hi);
  EXPECT_TRUE(there.Text.empty());
  EXPECT_TRUE(there.Tally->Reacts.empty());
  EXPECT_TRUE(LineOf(*alice_, kBobAtAlice, hi)->Deleted);
}

TEST_F(ChatOpsExchangeTest, PollWithVotesFromBothSidesAndItsClosing) {
  const std::string group = SharedGroup();
  Running a(*alice_);
  Running b(*bob_);
  Result<std::string> poll = alice_->CreatePoll(group, "Куда идём?", {"в кино", "в парк"}, false);
  ASSERT_TRUE(poll) << poll.error().Message();
  const std::string id = *poll;
  ASSERT_TRUE(WaitLine(*bob_, group, id, [](const core::Msg& m) { return m.Poll.has_value(); }));
  EXPECT_EQ(LineOf(*bob_, group, id)->Poll->Opts, (std::vector<std::string>{"в кино", "в парк"}));
  EXPECT_EQ(LineOf(*bob_, group, id)->From, kAliceAtBob);

  // Votes are zero-based positions in the option list: Bob's {1} is "в парк", Alice's {0} is "в
  // кино".
  ASSERT_TRUE(bob_->Vote(group, id, {1}));
  ASSERT_TRUE(alice_->Vote(group, id, {0}));
  using Choices = std::vector<int64_t>;
  // One predicate asks for both votes, since a side's own vote can be in place while the other one
  // is still on its way.
  ASSERT_TRUE(WaitLine(*alice_, group, id, [](const core::Msg& m) {
    return Of<Choices>(m.Tally->Votes, "") == Choices{0} && Of<Choices>(m.Tally->Votes, kBobAtAlice) == Choices{1};
  }));
  ASSERT_TRUE(WaitLine(*bob_, group, id, [](const core::Msg& m) {
    return Of<Choices>(m.Tally->Votes, "") == Choices{1} && Of<Choices>(m.Tally->Votes, kAliceAtBob) == Choices{0};
  }));

  ASSERT_TRUE(alice_->ClosePoll(group, id));
  // Bob must have learned of the closing before he votes again, or his engine could still take the
  // late vote.
  ASSERT_TRUE(WaitLine(*bob_, group, id, [](const core::Msg& m) { return m.Closed; }));
  Status late = bob_->Vote(group, id, {0});
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(ErrPollClosed()));
  // The refused vote leaves his earlier choice as it was.
  EXPECT_EQ(Of<Choices>(LineOf(*bob_, group, id)->Tally->Votes, ""), Choices{1});
}

TEST_F(ChatOpsExchangeTest, ScheduledMessageGoesOutWithTheSweep) {
  Running a(*alice_);
  Running b(*bob_);
  // The due time is absolute: the clock's present count plus 5'000. The later Advance(5'000) lands
  // exactly on it, so a message is due at that moment and not only after it.
  Result<std::string> planned =
      alice_->PlanText(kBobAtAlice, "по расписанию", clock_.Now().count() + 5'000, SendOpt{});
  ASSERT_TRUE(planned) << planned.error().Message();
  EngineInternals::Sweep(*alice_);
  EXPECT_EQ(LineOf(*alice_, kBobAtAlice, *planned)->State, core::kPlanned) << "not due yet";

  clock_.Advance(5'000);
  EngineInternals::Sweep(*alice_);
  // Sending replaces the planned line by a new one with its own ID, so the sent message is taken
  // from the end of the chat and not looked up by *planned.
  EXPECT_FALSE(LineOf(*alice_, kBobAtAlice, *planned));
  const core::Msg sent = EngineInternals::Messages(*alice_, kBobAtAlice).back();
  EXPECT_EQ(sent.Text, "по расписанию");
  ASSERT_TRUE(WaitLine(*bob_, kAliceAtBob, sent.ID, [](const core::Msg& m) { return m.Text == "по расписанию"; }));
  // The line being at Bob does not yet mean that Alice's engine has marked it sent, so her state
  // needs its own wait.
  ASSERT_TRUE(WaitUntil([&] { return StateOf(*alice_, kBobAtAlice, sent.ID) == core::kSent; }));
  EXPECT_EQ(LineOf(*bob_, kAliceAtBob, sent.ID)->At, sent.At);
}

}  // namespace
}  // namespace zelvo::engine
