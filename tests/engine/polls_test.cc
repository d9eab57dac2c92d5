// Polls in group chats: creating, voting, closing, and what members whose
// program cannot show polls receive.
#include <gtest/gtest.h>

#include "engine/life/coded_errors.h"
#include "engine/errors.h"
#include "engine/peer_world.h"

namespace zelvo::engine {
namespace {

using testing::kBob;
using testing::ExpectErr;
using testing::PeerWorld;

// Every test starts with a group that Bob is in, so BobGets shows what a poll, vote or closing
// sends to a member. BobGets also empties his inbox, so a test that skips it would count older
// bodies with the new ones.
class PollsTest : public PeerWorld {
 protected:
  // The base must be set up first, because NewGroup needs the running engine.
  void SetUp() override {
    PeerWorld::SetUp();
    group_ = NewGroup();
  }
  // The poll has three options, so valid choices run from 0 to 2. Bob's copy is taken out here so
  // that later checks see only what follows.
  std::string Create(bool multi) {
    Result<std::string> id = e_->CreatePoll(group_, "Куда идём?", {"в кино", "в парк", "домой"}, multi);
    EXPECT_TRUE(id) << id.error().Message();
    (void)BobGets();
    return id.value_or("");
  }
  // A poll of Bob's in the group chat.
  std::string FromBobPoll() {
    // The line is put straight into the engine's chat with Bob as its sender. It isn't marked as
    // the user's own, which is what closing depends on.
    const std::string id(32, 'b');
    core::Msg m{.ID = id, .At = clock_.Now().count(), .From = kBob};
    m.Poll = core::Poll{.Q = "Когда?", .Opts = {"сегодня", "завтра"}};
    EngineInternals::AddLine(*e_, group_, m);
    return id;
  }
  std::string group_;
};

TEST_F(PollsTest, CreateTrimsAndChecksTheForm) {
  struct Case {
    const char* name;
    std::string question;
    std::vector<std::string> options;
    std::vector<std::string> kept;  // empty: refused with err.poll.form
  };
  // Options are trimmed and blank ones dropped before they are counted and compared: "да" with a
  // blank leaves one option, too few, and "да" with " да " makes a duplicate. The long question
  // and option are each one byte over their limits.
  const Case cases[] = {
      {"a blank middle option is dropped", "  Вопрос? ", {"да", " \t ", " нет "}, {"да", "нет"}},
      {"equal options", "Вопрос?", {"да", "да"}, {}},
      {"equal after trimming", "Вопрос?", {"да", " да "}, {}},
      {"one option", "Вопрос?", {"да"}, {}},
      {"one option left after trimming", "Вопрос?", {"да", "  "}, {}},
      {"eleven options", "Вопрос?", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}, {}},
      {"empty question", "   ", {"да", "нет"}, {}},
      {"question over 300 bytes", std::string(301, 'q'), {"да", "нет"}, {}},
      {"option over 100 bytes", "Вопрос?", {"да", std::string(101, 'o')}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> id = e_->CreatePoll(group_, c.question, c.options, false);
    if (c.kept.empty()) {
      ExpectErr(id, ErrPollForm());
      continue;
    }
    ASSERT_TRUE(id) << id.error().Message();
    const core::Msg* line = Line(group_, *id);
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->Mine);
    EXPECT_EQ(line->Poll->Q, "Вопрос?");
    EXPECT_EQ(line->Poll->Opts, c.kept);
    std::vector<core::Body> got = BobGets();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].T, "poll");
    EXPECT_EQ(got[0].ID, *id);
    // The group's chat ID is a "g" followed by the group's ID; the body carries only the part
    // after the "g".
    EXPECT_EQ(got[0].G, group_.substr(1));
    EXPECT_EQ(got[0].Poll->Opts, c.kept);
  }
  EXPECT_EQ(EngineInternals::Messages(*e_, group_).size(), 1u) << "refused polls leave no line";
}

TEST_F(PollsTest, OnlyGroupsHavePolls) {
  for (const std::string& chat : {std::string(kBob), std::string(kSelfChat)}) {
    // The question and options are invalid too, so the error shows which check runs first.
    Result<std::string> id = e_->CreatePoll(chat, "", {}, false);
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().Is(ErrPollGroup())) << "before the form is checked";
    ExpectErr(e_->Vote(chat, std::string(32, 'a'), {0}), ErrPollGroup());
    ExpectErr(e_->ClosePoll(chat, std::string(32, 'a')), ErrPollGroup());
  }
  const std::string left = NewGroup(true);
  Result<std::string> id = e_->CreatePoll(left, "Вопрос?", {"да", "нет"}, false);
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().Is(ErrGroupLeft()));
  id = e_->CreatePoll("g" + std::string(32, '7'), "Вопрос?", {"да", "нет"}, false);
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().Is(ErrGroupNone()));
}

// The poll line must not reach the store with the chat's next write after
// the user was told it was not saved.
TEST_F(PollsTest, PollThatCouldNotBeStoredIsTakenOutAgain) {
  // The fault hits this group's chat record and lasts until Heal, so the poll fails at storing,
  // before anything goes to Bob.
  disk_->Inject({.op = store::testkit::DiskOp::kWrite, .names = {"chat-" + group_}});
  Result<std::string> id = e_->CreatePoll(group_, "Вопрос?", {"да", "нет"}, false);
  ASSERT_FALSE(id);
  disk_->Heal();
  EXPECT_TRUE(EngineInternals::Messages(*e_, group_).empty());
  EXPECT_TRUE(BobGets().empty()) << "nothing is sent";
  Result<std::string> next = e_->CreatePoll(group_, "Ещё раз?", {"да", "нет"}, false);
  ASSERT_TRUE(next);
  // This write would also have stored a leftover of the first poll, so a single line proves that
  // it was removed from memory.
  EXPECT_EQ(EngineInternals::Messages(*e_, group_).size(), 1u);
}

TEST_F(PollsTest, VotesMustFitThePoll) {
  const std::string single = Create(false);
  const std::string multi = Create(true);
  struct Case {
    const char* name;
    std::string poll;
    std::vector<int64_t> choices;
    bool ok;
  };
  // The rows share two polls and run in order: the last one takes back the choice of option 2 that
  // an earlier row made. Refused rows must leave both the poll and Bob's inbox as they were.
  const Case cases[] = {
      {"two choices on a single-choice poll", single, {0, 1}, false},
      {"the same option twice", multi, {1, 1}, false},
      {"an index past the last option", single, {3}, false},
      {"a negative index", single, {-1}, false},
      {"more choices than options", multi, {0, 1, 2, 0}, false},
      {"one choice", single, {2}, true},
      {"several on a multiple-choice poll", multi, {2, 0}, true},
      {"taking the vote back", single, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = e_->Vote(group_, c.poll, c.choices);
    // Read before the branch, so a body wrongly sent for a refused vote is caught in its own row.
    std::vector<core::Body> got = BobGets();
    if (!c.ok) {
      ExpectErr(s, ErrPollVote());
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_TRUE(s) << s.error().Message();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].T, "vote");
    EXPECT_EQ(got[0].Ref, c.poll);
    EXPECT_EQ(got[0].Ch.get(), c.choices);
    // The body keeps the choices in the order given, while the tally stores them sorted: {2, 0}
    // goes out as it is and is counted as {0, 2}.
    std::vector<int64_t> want = c.choices;
    std::sort(want.begin(), want.end());
    const std::map<std::string, std::vector<int64_t>>& votes = Line(group_, c.poll)->Tally->Votes;
    // A vote taken back may be a missing entry or an empty list; both count as no choice.
    EXPECT_EQ(votes.contains("") ? votes.at("") : std::vector<int64_t>{}, want);
  }
}

TEST_F(PollsTest, VotingOnOthersPollsAndOnWhatIsNoPoll) {
  const std::string theirs = FromBobPoll();
  // Any member may vote on Bob's poll, but only its author may close it.
  EXPECT_TRUE(e_->Vote(group_, theirs, {1}));
  ExpectErr(e_->ClosePoll(group_, theirs), ErrPollNotAuthor());
  ExpectErr(e_->Vote(group_, std::string(32, '9'), {0}), ErrMsgNone());
  const std::string text(32, 'c');
  // A line without a poll gives the same error as a line that doesn't exist.
  EngineInternals::AddLine(*e_, group_, core::Msg{.ID = text, .At = 1, .Text = "не опрос"});
  ExpectErr(e_->Vote(group_, text, {0}), ErrMsgNone());
}

TEST_F(PollsTest, FiftyOtherVotersLeaveNoRoom) {
  const std::string poll = Create(false);
  EngineInternals::EditLine(*e_, group_, poll, [](core::Msg& m) {
    std::map<std::string, std::vector<int64_t>> votes;
    std::map<std::string, int64_t> at;
    // Fills the tally directly with voters c0 to c49, all choosing option 0, and gives each a
    // matching vote time. The user's own vote would be the fifty-first voter's.
    for (int i = 0; i < 50; ++i) votes["c" + std::to_string(i)] = {0}, at["c" + std::to_string(i)] = 1;
    m.Tally.edit().Votes = votes;
    m.Tally.edit().VoteAt = at;
  });
  ExpectErr(e_->Vote(group_, poll, {1}), ErrMsgNone());
}

TEST_F(PollsTest, ClosedPollTakesNoMoreVotes) {
  const std::string poll = Create(false);
  ASSERT_TRUE(e_->Vote(group_, poll, {0}));
  (void)BobGets();
  // The earlier vote has already been taken from Bob's inbox, so the closing is the one body left
  // to find.
  ASSERT_TRUE(e_->ClosePoll(group_, poll));
  std::vector<core::Body> got = BobGets();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].T, "pclose");
  EXPECT_EQ(got[0].Ref, poll);
  EXPECT_TRUE(Line(group_, poll)->Closed);
  ExpectErr(e_->Vote(group_, poll, {1}), ErrPollClosed());
  ExpectErr(e_->ClosePoll(group_, poll), ErrPollClosed());
  EXPECT_TRUE(BobGets().empty());
  const std::map<std::string, std::vector<int64_t>>& votes = Line(group_, poll)->Tally->Votes;
  // Closing keeps the votes already cast, and the refused change to option 1 leaves the tally at
  // {0}.
  EXPECT_EQ(votes.at(""), std::vector<int64_t>{0});
}

TEST_F(PollsTest, MemberBelowTheLevelGetsTheQuestionAsTextAndNothingMore) {
  // Set before the poll is created, because the level decides which form of it Bob is sent.
  BobLevel(4);
  Result<std::string> id = e_->CreatePoll(group_, "Куда идём?", {"в кино", "в парк"}, false);
  ASSERT_TRUE(id) << id.error().Message();
  std::vector<core::Body> got = BobGets();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].T, "text");
  // The text carries the poll's own ID, so both sides use the same ID for the line even though
  // Bob's holds no poll.
  EXPECT_EQ(got[0].ID, *id);
  EXPECT_EQ(got[0].G, group_.substr(1));
  EXPECT_EQ(got[0].Text, "Опрос: Куда идём? — обновите Zelvo, чтобы ответить");
  EXPECT_TRUE(e_->Vote(group_, *id, {1})) << "nobody is held: the member gets nothing";
  EXPECT_TRUE(e_->ClosePoll(group_, *id));
  // The vote and the closing succeed on the user's side, but neither sends Bob a body or a text in
  // its place.
  EXPECT_TRUE(BobGets().empty());
}

}  // namespace
}  // namespace zelvo::engine
