// Sending texts and call signals: what is stored, what is queued, and what
// a refusal leaves behind.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "engine/errors.h"
#include "engine/peer_world.h"
#include "i18n/err.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using testing::kBob;
using testing::PeerWorld;

// IDs of lines in Bob's chat.
const std::string kPlanned(32, '1'), kSys(32, '2'), kCall(32, '3'), kGone(32, '4'), kFine(32, '5'),
    kNothing(32, '6');

// Follows a message from e_ to Bob through the stored line, the outbox row and the relay mailbox.
// The tests run send passes by hand, so a row stays queued until a test posts it.
class LinesTest : public PeerWorld {
 protected:
  // Bob's mailbox opened on the relay, so that rows to him can be posted.
  void OpenBobsBox() {
    relay_.OpenBox(store::testing::Box{ToBytes(bob_.BoxSecret.view()), bob_.MyBox()});
  }
  // Returns 0 for an empty mailbox and also for one never opened, so a zero says nothing about
  // whether the mailbox exists.
  size_t InBobsBox() {
    auto contents = relay_.server().mailboxes().Contents(bob_.MyBox());
    return contents ? contents->size() : 0;
  }
};

TEST_F(LinesTest, TextIsStoredPendingAndQueuedForEveryDevice) {
  // The chat's timer has to reach both the stored line and the body sent to Bob as TTL 300.
  EngineInternals::With(*e_, [](core::Account& a, State&, Prefs&) { a.ContactByID(kBob)->Timer = 300; });
  ASSERT_TRUE(e_->SendTextOpt(kBob, "привет", SendOpt{.Quiet = true}));

  auto lines = EngineInternals::Messages(*e_, kBob);
  ASSERT_EQ(lines.size(), 1u);
  const core::Msg& line = lines[0];
  EXPECT_TRUE(line.Mine);
  EXPECT_EQ(line.State, core::kQueued);
  EXPECT_EQ(line.Text, "привет");
  EXPECT_EQ(line.TTL, 300);
  EXPECT_TRUE(line.Quiet);
  EXPECT_EQ(line.At, clock_.Now().count());

  auto rows = EngineInternals::Outbox(*e_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Msg, line.ID);
  // No deadline: a text waits in the outbox for as long as it takes, unlike the call signals
  // below.
  EXPECT_EQ(rows[0].Until, 0);
  EXPECT_EQ(e_->Pending(), 1);
  // No send pass has run yet, so this reads what was queued, not something fetched from the relay.
  auto bodies = BobGets();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].T, "text");
  EXPECT_EQ(bodies[0].ID, line.ID);
  EXPECT_EQ(bodies[0].Text, "привет");
  EXPECT_EQ(bodies[0].TTL, 300);
  EXPECT_TRUE(bodies[0].Q);
  // The host may hear of the change after the send has returned, so wait for it before comparing
  // the list.
  ASSERT_TRUE(testing::WaitUntil([&] { return !host_.Changes().empty(); }));
  EXPECT_EQ(host_.Changes(), std::vector<std::string>{kBob});

  // Stored: a new engine on the store has the line and the row.
  e_->Close();
  // Opened on the same store, so what the new engine shows must have been written by the send
  // itself.
  e_ = Open();
  EXPECT_EQ(EngineInternals::Messages(*e_, kBob).size(), 1u);
  EXPECT_EQ(e_->Pending(), 1);
}

TEST_F(LinesTest, DeliveredTextTurnsSent) {
  OpenBobsBox();
  ASSERT_TRUE(e_->SendText(kBob, "x"));
  const std::string id = EngineInternals::Messages(*e_, kBob)[0].ID;
  // The pass is called directly instead of running the engine, so its effects are there as soon as
  // it returns.
  store::SinglePuts singles(clock_);
  EXPECT_FALSE(EngineInternals::SendPass(*e_, singles).failed);
  EXPECT_EQ(InBobsBox(), 1u);
  EXPECT_EQ(Line(kBob, id)->State, core::kSent);
}

TEST_F(LinesTest, RefusalsStoreAndSendNothing) {
  // Lines that cannot be answered.
  core::Msg planned;
  // The unqualified kPlanned is the line ID defined above; core::kPlanned, set as the state below,
  // is a different constant.
  planned.ID = kPlanned;
  planned.Mine = true;
  planned.Text = "потом";
  planned.State = core::kPlanned;
  core::Msg sys;
  sys.ID = kSys;
  sys.Sys = "системная";
  core::Msg call;
  call.ID = kCall;
  call.Call = core::CallNote{.Kind = "audio"};
  core::Msg gone;
  gone.ID = kGone;
  gone.Deleted = true;
  for (const core::Msg& m : {planned, sys, call, gone}) EngineInternals::AddLine(*e_, kBob, m);
  // The one line in the chat that can be answered. The "too long" case replies to it, so that only
  // the length can be the reason for the refusal.
  FromBob(kFine);

  struct Case {
    const char* name;
    std::string chat;
    std::string text;
    std::string re;
    const char* key;
  };
  const Case cases[] = {
      {"reply to a planned line", kBob, "x", kPlanned, "err.msg.none"},
      {"reply to a system line", kBob, "x", kSys, "err.msg.none"},
      {"reply to a call note", kBob, "x", kCall, "err.msg.none"},
      {"reply to a deleted line", kBob, "x", kGone, "err.msg.none"},
      {"reply to a missing line", kBob, "x", kNothing, "err.msg.none"},
      {"unknown contact", "00000000000000c0", "x", "", "err.contact.none"},
      {"text too long", kBob, std::string(70'000, 'a'), kFine, "err.msg.tooLong"},
  };
  for (const Case& c : cases) {
    Status s = e_->SendTextOpt(c.chat, c.text, SendOpt{.Re = c.re});
    ASSERT_FALSE(s) << c.name;
    EXPECT_TRUE(s.error().Is(i18n::E(c.key))) << c.name << ": " << s.error().Message();
  }
  // The four lines added directly and the one from Bob; none of the refused sends left a line
  // behind.
  EXPECT_EQ(EngineInternals::Messages(*e_, kBob).size(), 5u);
  EXPECT_EQ(e_->Pending(), 0);
  // A reply to a line that can be answered goes out.
  ASSERT_TRUE(e_->SendTextOpt(kBob, "да", SendOpt{.Re = kFine}));
  // The refusals queued nothing, so the first body is this reply.
  EXPECT_EQ(BobGets().at(0).Re, kFine);
}

TEST_F(LinesTest, DraftIsClearedBySendAndKeptOnError) {
  ASSERT_TRUE(e_->SetDraft(kBob, "черновик", ""));
  // The reply target does not exist, so the send is refused and must leave the draft alone.
  EXPECT_FALSE(e_->SendTextOpt(kBob, "x", SendOpt{.Re = kNothing}));
  EXPECT_EQ(e_->Draft(kBob).first, "черновик");
  ASSERT_TRUE(e_->SendText(kBob, "черновик"));
  EXPECT_EQ(e_->Draft(kBob).first, "");
}

TEST_F(LinesTest, FailedChatWriteTakesTheLineOut) {
  // Fails the first write of Bob's chat record. The send must then undo the line in memory and
  // queue nothing.
  disk_->Inject({.op = DiskOp::kWrite, .names = {std::string("chat-") + kBob}, .nth = 1});
  EXPECT_FALSE(e_->SendText(kBob, "не сохранится"));
  EXPECT_TRUE(EngineInternals::Messages(*e_, kBob).empty());
  EXPECT_EQ(e_->Pending(), 0);
  // The next write of the chat carries only what the user was told went.
  ASSERT_TRUE(e_->SendText(kBob, "сохранится"));
  e_->Close();
  // Reads the chat back from the store; checking the old engine would show only its memory.
  e_ = Open();
  auto lines = EngineInternals::Messages(*e_, kBob);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Text, "сохранится");
}

TEST_F(LinesTest, FailedQueueing) {
  // Sealed rows that never reached the outbox can settle nothing, so the
  // line fails at once; rows kept in memory still settle it.
  struct Case {
    const char* record;  // the write that fails
    int64_t rows;
    int64_t state;
  };
  // If the account write fails, no row is queued and the line is marked failed. If the outbox
  // write fails, the row is still held in memory, so the line stays queued and can yet be sent.
  const Case cases[] = {{"account", 0, core::kFailed}, {"outbox", 1, core::kQueued}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    // The cases share one engine, so rows are counted as a difference from what was pending
    // before.
    const int64_t before = e_->Pending();
    disk_->Inject({.op = DiskOp::kWrite, .names = {c.record}, .nth = 1});
    Status s = e_->SendText(kBob, "x");
    // Healed before the assertions, so the fault cannot carry over into later writes.
    disk_->Heal();
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(ErrSendAfterSeal()));
    EXPECT_EQ(e_->Pending() - before, c.rows);
    // The line is kept here and only its state tells the outcome, unlike after a failed chat
    // write, which takes it out.
    EXPECT_EQ(EngineInternals::Messages(*e_, kBob).back().State, c.state);
  }
}

TEST_F(LinesTest, CallSignalsExpireAfter45Seconds) {
  OpenBobsBox();
  const core::CallSig sig{.ID = std::string(32, 'c'), .Op = "hangup"};
  struct Case {
    int64_t wait_ms;
    size_t posted;
  };
  // The limit is inclusive: at exactly 45,000 ms the signal is still posted, and one millisecond
  // later it is dropped.
  for (const Case c : {Case{44'999, 1}, Case{45'000, 1}, Case{45'001, 0}}) {
    SCOPED_TRACE(c.wait_ms);
    const size_t before = InBobsBox();
    ASSERT_TRUE(e_->SendCall(kBob, sig));
    auto rows = EngineInternals::Outbox(*e_);
    // The pass in the round before emptied the outbox, so just the new signal is in it.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Until, clock_.Now().count() + 45'000);
    // A call signal belongs to no chat line, so there is no line for its row to settle.
    EXPECT_TRUE(rows[0].Msg.empty());
    auto bodies = BobGets();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].T, "call");
    ASSERT_TRUE(bodies[0].Call);
    EXPECT_EQ(bodies[0].Call->Op, "hangup");
    clock_.Advance(c.wait_ms);
    store::SinglePuts singles(clock_);
    // Dropping an expired row is not a failure, and the row leaves the outbox just as a posted one
    // does.
    EXPECT_FALSE(EngineInternals::SendPass(*e_, singles).failed);
    EXPECT_EQ(e_->Pending(), 0);
    EXPECT_EQ(InBobsBox() - before, c.posted);
  }
}

TEST_F(LinesTest, CallTargets) {
  const core::CallSig sig{.ID = std::string(32, 'c'), .Op = "ring"};
  EXPECT_EQ(e_->CallDevices(kBob), 1);
  EXPECT_EQ(e_->CallDevices("00000000000000c0"), 0);
  EXPECT_TRUE(e_->SendCall("00000000000000c0", sig).error().Is(ErrContactNone()));
  // The contact is known but has no such device, which gives a different error from an unknown
  // contact.
  EXPECT_TRUE(e_->SendCallTo(kBob, core::DevID{5}, sig).error().Is(core::ErrNoDevice()));
  ASSERT_TRUE(e_->SendCallTo(kBob, core::DevID{}, sig));
  EXPECT_EQ(EngineInternals::Outbox(*e_).at(0).Until, clock_.Now().count() + 45'000);
}

TEST_F(LinesTest, CallNoteIsAddedAndTold) {
  e_->AddCallNote(kBob, core::CallNote{.Kind = "video", .Dur = 61, .Out = true});
  auto lines = EngineInternals::Messages(*e_, kBob);
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_TRUE(lines[0].Call);
  EXPECT_EQ(lines[0].Call->Dur, 61);
  // Compared without waiting, so this relies on the host having been told by the time AddCallNote
  // returns.
  EXPECT_EQ(host_.Changes(), std::vector<std::string>{kBob});
  // The note is a local record: nothing is queued for Bob.
  EXPECT_EQ(e_->Pending(), 0);
}

}  // namespace
}  // namespace zelvo::engine
