// Scheduled messages: the limits of planning, changing and cancelling, the
// sweep that sends the due ones in order, the failure line that keeps the
// text, and the plan-change callbacks.
#include <gtest/gtest.h>

#include <mutex>

#include "core/errors.h"
#include "core/groups/groupacc.h"
#include "engine/errors.h"
#include "engine/group_world.h"
#include "engine/peer_world.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using testing::kBob;
using testing::ExpectErr;
using testing::PeerWorld;

using testing::kCarol;

// 365 days of 86,400,000 ms each. The limit itself is accepted as an offset and one millisecond
// more is refused.
constexpr int64_t kYearMs = 31'536'000'000;


// Plans reach the chat in two ways: Plan goes through the engine's own checks, while Planned puts
// a finished line straight into the chat. Time comes from clock_, which the tests move by hand, so
// two calls of Now() with no move between them agree to the millisecond.
class PlannedTest : public PeerWorld {
 protected:
  int64_t Now() { return clock_.Now().count(); }
  // Returns an empty ID after a failure. The check is EXPECT because gtest's ASSERT macros return
  // without a value and so can't be used in a function that returns one.
  std::string Plan(const std::string& chat, const std::string& text, int64_t in_ms, const SendOpt& opt = {}) {
    Result<std::string> id = e_->PlanText(chat, text, Now() + in_ms, opt);
    EXPECT_TRUE(id) << id.error().Message();
    return id.value_or("");
  }
  // A planned line added as it is stored, with a chosen ID.
  void Planned(const std::string& chat, const std::string& id, int64_t at, const std::string& text) {
    // PlanText picks its own ID, so a test about ordering by ID has to build the line itself. The
    // time isn't checked on this path either.
    core::Msg m{.ID = id, .Mine = true, .State = core::kPlanned, .At = at, .Text = text};
    ASSERT_TRUE(EngineInternals::AddLine(*e_, chat, m));
  }
  // Keeps the order in which the bodies arrived, so one comparison checks both texts and order.
  std::vector<std::string> Texts(const std::vector<core::Body>& bodies) {
    std::vector<std::string> texts;
    for (const core::Body& b : bodies) texts.push_back(b.Text);
    return texts;
  }
};

TEST_F(PlannedTest, TimeAfterNowAndAtMostAYearAhead) {
  struct Case {
    const char* name;
    int64_t in_ms;
    bool ok;
  };
  // Both ends are tested a millisecond apart: offset 0 fails and 1 passes, kYearMs passes and
  // kYearMs + 1 fails.
  const Case cases[] = {
      {"now", 0, false},
      {"in the past", -1, false},
      {"a year and a millisecond", kYearMs + 1, false},
      {"a millisecond ahead", 1, true},
      {"exactly a year", kYearMs, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> id = e_->PlanText(kBob, "позже", Now() + c.in_ms, {});
    if (!c.ok) {
      ExpectErr(id, ErrPlanTime());
      continue;
    }
    ASSERT_TRUE(id) << id.error().Message();
    EXPECT_EQ(Line(kBob, *id)->At, Now() + c.in_ms);
  }
  // The two accepted rows each left a line; the three refused ones left none.
  EXPECT_EQ(EngineInternals::Messages(*e_, kBob).size(), 2u);
}

TEST_F(PlannedTest, TextAndChatChecks) {
  const std::string left = NewGroup(true);
  KeylessContact("00000000000000c1", true);
  struct Case {
    const char* name;
    std::string chat;
    std::string text;
    std::string re;
    Error err;
  };
  // Each row has a valid time and a single fault, so the error can only come from the check it
  // names. The long text is 16,001 bytes, one over the limit.
  const Case cases[] = {
      {"blank text", kBob, " \n\t ", "", ErrEditText()},
      {"text over 16,000 bytes", kBob, std::string(16'001, 'x'), "", ErrEditText()},
      {"unknown contact", "0000000000000999", "x", "", ErrContactNone()},
      {"group-only contact", "00000000000000c1", "x", "", core::ErrGroupOnly()},
      {"unknown group", "g" + std::string(32, '7'), "x", "", ErrGroupNone()},
      {"left group", left, "x", "", ErrGroupLeft()},
      {"reply to a missing line", kBob, "x", std::string(32, '9'), ErrMsgNone()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectErr(e_->PlanText(c.chat, c.text, Now() + 1000, SendOpt{.Re = c.re}), c.err);
  }
  EXPECT_TRUE(EngineInternals::Messages(*e_, kBob).empty());
}

TEST_F(PlannedTest, PlannedLineWaitsUnsentAndTakesTheDraft) {
  // The line to reply to must be in the chat first, since planning a reply to a missing line is
  // refused with ErrMsgNone.
  FromBob(std::string(32, 'b'));
  ASSERT_TRUE(e_->SetDraft(kBob, "черновик", ""));
  const std::string id = Plan(kBob, " как есть ", 5000, SendOpt{.Re = std::string(32, 'b'), .Quiet = true});
  const core::Msg* line = Line(kBob, id);
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->Mine);
  EXPECT_EQ(line->State, core::kPlanned);
  EXPECT_EQ(line->Text, " как есть ") << "stored untrimmed";
  EXPECT_EQ(line->Re, std::string(32, 'b'));
  EXPECT_TRUE(line->Quiet);
  // Planning uses up the chat's draft just as if the text had been sent, though nothing has gone
  // to Bob yet.
  EXPECT_TRUE(e_->Draft(kBob).first.empty());
  EXPECT_TRUE(BobGets().empty());
  EXPECT_EQ(e_->NextPlanned(), Now() + 5000);
  // The host may hear of the change a little later, so the test waits. ASSERT stops it before
  // back() is called on an empty list.
  ASSERT_TRUE(testing::WaitUntil([&] { return !host_.Changes().empty(); }));
  EXPECT_EQ(host_.Changes().back(), kBob);
}

TEST_F(PlannedTest, PlanThatCouldNotBeStoredIsTakenOutAgain) {
  // Fails writes of Bob's chat record until Heal. A line left in memory after the error could
  // still be swept and sent, although the caller was told that planning failed.
  disk_->Inject({.op = DiskOp::kWrite, .names = {std::string("chat-") + kBob}});
  EXPECT_FALSE(e_->PlanText(kBob, "не сохранится", Now() + 1000, {}));
  disk_->Heal();
  EXPECT_TRUE(EngineInternals::Messages(*e_, kBob).empty());
  // Zero means that no planned line is left in any chat.
  EXPECT_EQ(e_->NextPlanned(), 0);
}

TEST_F(PlannedTest, ReplanKeepsReplyAndQuietAndCancelRemoves) {
  FromBob(std::string(32, 'b'));
  const std::string id = Plan(kBob, "раз", 5000, SendOpt{.Re = std::string(32, 'b'), .Quiet = true});
  // Replan takes only a text and a time, so the reply and the quiet mark have to be carried over
  // from the existing line, which also keeps its ID.
  ASSERT_TRUE(e_->Replan(kBob, id, "два", Now() + 9000));
  const core::Msg* line = Line(kBob, id);
  EXPECT_EQ(line->Text, "два");
  EXPECT_EQ(line->At, Now() + 9000);
  EXPECT_EQ(line->Re, std::string(32, 'b'));
  EXPECT_TRUE(line->Quiet);
  ExpectErr(e_->Replan(kBob, id, "три", Now() - 1), ErrPlanTime());
  ExpectErr(e_->Replan(kBob, id, "  ", Now() + 1), ErrEditText());
  // Not a planned line.
  ExpectErr(e_->Replan(kBob, std::string(32, 'b'), "три", Now() + 1), ErrPlanNone());
  EXPECT_EQ(Line(kBob, id)->Text, "два");

  ASSERT_TRUE(e_->CancelPlan(kBob, id));
  EXPECT_EQ(Line(kBob, id), nullptr);
  // A plan that is gone and a chat that doesn't exist give the same error; cancelling doesn't
  // report an unknown contact separately.
  ExpectErr(e_->CancelPlan(kBob, id), ErrPlanNone());
  ExpectErr(e_->CancelPlan("0000000000000999", id), ErrPlanNone());
  EXPECT_TRUE(BobGets().empty());
}

TEST_F(PlannedTest, SweepSendsTheDueOnesByTimeThenID) {
  core::Account carol = core::NewAccount();
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
    core::testing::Connect(a, carol, kCarol, "00000000000000a0");
  });
  const int64_t t = Now() + 1000;
  // Added out of order on purpose. By time, then ID, the sending order is 1 and 2 at t, 3 at t +
  // 1, then 0 at t + 2. Sorting by ID alone would put 0 first.
  Planned(kBob, std::string(32, '3'), t + 1, "третье");
  Planned(kCarol, std::string(32, '2'), t, "второе");
  Planned(kBob, std::string(32, '1'), t, "первое");
  Planned(kBob, std::string(32, '0'), t + 2, "не пора");
  EngineInternals::Sweep(*e_);
  EXPECT_TRUE(EngineInternals::Outbox(*e_).empty()) << "nothing is due yet";

  // A line is due when its time equals the clock, so the one at t + 1 goes now and the one at t +
  // 2 stays.
  clock_.Set(t + 1);
  EngineInternals::Sweep(*e_);
  std::vector<std::string> order;
  for (const Outgoing& r : EngineInternals::Outbox(*e_)) order.push_back(r.Contact);
  // Due lines are sorted across all chats. A sweep that went chat by chat would put Bob's two rows
  // next to each other.
  EXPECT_EQ(order, (std::vector<std::string>{kBob, kCarol, kBob}));
  EXPECT_EQ(Texts(BobGets()), (std::vector<std::string>{"первое", "третье"}));
  // The sent lines are new ones, stamped with the sending time.
  std::vector<core::Msg> lines = EngineInternals::Messages(*e_, kBob);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].ID, std::string(32, '0'));
  EXPECT_EQ(lines[0].State, core::kPlanned);
  // The sent lines stand after the line still planned for t + 2, although their own time, t + 1,
  // is earlier.
  for (size_t i : {1, 2}) {
    EXPECT_EQ(lines[i].State, core::kQueued);
    EXPECT_EQ(lines[i].At, t + 1);
  }
  EXPECT_EQ(e_->NextPlanned(), t + 2);
  EXPECT_EQ(EngineInternals::Messages(*e_, kCarol).back().Text, "второе");
}

TEST_F(PlannedTest, FailedSendLeavesALineThatKeepsTheText) {
  const std::string group = NewGroup();
  const std::string id = Plan(group, "в группу", 1000);
  // Leaves the group in the account directly, after planning, so the plan is still there when the
  // sweep finds that it can't be sent.
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
    ASSERT_TRUE(core::LeaveGroup(a, group.substr(1), clock_.Now()));
  });
  clock_.Advance(1000);
  EngineInternals::Sweep(*e_);
  std::vector<core::Msg> lines = EngineInternals::Messages(*e_, group);
  ASSERT_EQ(lines.size(), 1u);
  // The planned line is replaced by a system line with an ID of its own, so the old ID can't be
  // used for another try.
  EXPECT_NE(lines[0].ID, id);
  const i18n::Text& said = lines[0].SysK;
  EXPECT_EQ(said.k, "sys.plan.failed");
  // The reason is a nested text with its own key, while the user's words are a plain parameter.
  // The check comes first because at() throws on a missing key.
  ASSERT_TRUE(said.s.contains("err"));
  EXPECT_EQ(said.s.at("err").k, "err.group.left");
  EXPECT_EQ(said.p.at("text"), "в группу") << "the user can send it again";
  EXPECT_FALSE(lines[0].Sys.empty());
  EXPECT_TRUE(BobGets().empty());
  // A failed plan isn't kept for a later sweep.
  EXPECT_EQ(e_->NextPlanned(), 0);
}

TEST_F(PlannedTest, SendNowReturnsTheFailure) {
  const std::string id = Plan(kBob, "сейчас", 60'000);
  disk_->Inject({.op = DiskOp::kWrite, .names = {std::string("chat-") + kBob}});
  // Sends at once although the plan is a minute away. The disk fault is still active here, so the
  // failure comes from storing the sent line.
  Status s = e_->SendPlanNow(kBob, id);
  disk_->Heal();
  ASSERT_FALSE(s) << "the sent line could not be stored";
  std::vector<core::Msg> lines = EngineInternals::Messages(*e_, kBob);
  ASSERT_EQ(lines.size(), 1u);
  const i18n::Text& said = lines[0].SysK;
  EXPECT_TRUE(said.k == "sys.plan.failed" || said.k == "sys.plan.failedRaw") << said.k;
  EXPECT_EQ(said.p.at("text"), "сейчас");
  EXPECT_TRUE(BobGets().empty());
  // The failed try used up the plan, so a second call finds none.
  ExpectErr(e_->SendPlanNow(kBob, id), ErrPlanNone());
}

TEST_F(PlannedTest, SendNowAndAReplyWhoseTargetWentMeanwhile) {
  FromBob(std::string(32, 'b'));
  const std::string id = Plan(kBob, "ответ", 60'000, SendOpt{.Re = std::string(32, 'b')});
  // The reply's target disappears after planning. At sending time this only drops the reference,
  // whereas planning such a reply would have been refused.
  ASSERT_TRUE(e_->DeleteMine(kBob, {std::string(32, 'b')}));
  ASSERT_TRUE(e_->SendPlanNow(kBob, id));
  std::vector<core::Body> got = BobGets();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Text, "ответ");
  EXPECT_TRUE(got[0].Re.empty());
  EXPECT_NE(got[0].ID, id);
  EXPECT_EQ(Line(kBob, id), nullptr);
  // Already sent.
  ExpectErr(e_->CancelPlan(kBob, id), ErrPlanNone());
}

TEST_F(PlannedTest, PlannedLinesSurviveARestart) {
  const std::string id = Plan(std::string(kSelfChat), "заметка", 2000);
  e_->Close();
  // The new engine can know the plan only from what the old one stored.
  e_.reset();
  e_ = Open();
  ASSERT_TRUE(e_);
  EXPECT_EQ(e_->NextPlanned(), Now() + 2000);
  // Three seconds past the planned time: an overdue line is still sent, not dropped.
  clock_.Advance(5000);
  EngineInternals::Sweep(*e_);
  std::vector<core::Msg> notes = EngineInternals::Messages(*e_, std::string(kSelfChat));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].ID, id);
  EXPECT_EQ(notes[0].Text, "заметка");
  // A note in the self chat is sent at once; a line to Bob would be queued first.
  EXPECT_EQ(notes[0].State, core::kSent);
}

TEST_F(PlannedTest, HostHearsEveryChangeInOrderWithoutTheLock) {
  std::mutex mu;
  std::vector<int64_t> heard;
  bool locked = false;
  // The callback can run on another thread, so mu guards both variables. The locked flag stays set
  // once a single call has come with the engine's lock held.
  e_->OnPlanChanged = [&](int64_t next) {
    std::lock_guard lock(mu);
    locked = locked || EngineInternals::LockHeldHere(*e_);
    heard.push_back(next);
  };
  const int64_t now = Now();
  Plan(kBob, "c", 3000);
  const std::string soonest = Plan(kBob, "b", 2000);
  const std::string last = Plan(kBob, "a", 4000);
  ASSERT_TRUE(e_->CancelPlan(kBob, last));
  // Removing a planned line on this device changes the next time too.
  ASSERT_TRUE(e_->DeleteMine(kBob, {soonest}));
  // Each try takes and releases mu, so the callback can add entries between tries.
  ASSERT_TRUE(testing::WaitUntil([&] {
    std::lock_guard lock(mu);
    return heard.size() == 5;
  }));
  std::lock_guard lock(mu);
  // Plans at 3000, 2000 and 4000 give next times 3000, 2000 and 2000. Cancelling the last keeps
  // 2000, and deleting the soonest brings back 3000. The host is called even when the next time
  // stays the same.
  EXPECT_EQ(heard, (std::vector<int64_t>{now + 3000, now + 2000, now + 2000, now + 2000, now + 3000}));
  EXPECT_FALSE(locked);
}

}  // namespace
}  // namespace zelvo::engine
