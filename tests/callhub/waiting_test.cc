// Call waiting: a second contact's call during an answered one.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/hub_world.h"
#include "support/page_records.h"

namespace zelvo::callhub {
namespace {

using testing::EventsIn;
using testing::FarSide;
using testing::HubWorld;
using testing::OpenedPage;
using testing::Read;
using testing::StateIn;

// Puts a second call behind an answered one and follows the ways its wait can end: its time runs
// out, the current call ends, or the page declines or answers it. The fixture answers Bob's call
// first and then feeds in Carol's offer, as the offer waits only behind a call already under way.
// Outcomes are read from the signals sent, the call notes and the calls to the screen. Taking one
// of these lists also empties it, so a test must take what earlier steps left before it counts
// what a later step adds.
class WaitingTest : public HubWorld {
 protected:
  // Bob's call answered here, then Carol's offer, `age_ms` old, waiting.
  core::CallSig BobThenCarol(int64_t age_ms = 0) {
    Answered(kBob);
    // The offer comes from device 7, and the ring sent back must name that same device.
    core::CallSig carol = FarSide::Offer("video", 7, age_ms);
    Sig(kCarol, carol);
    const std::vector<testing::SentSig> sent = engine_.TakeSent();
    EXPECT_EQ(sent.size(), 1u);
    // The size check above does not stop the test, so this guard keeps a missing signal from being
    // read out of bounds.
    if (!sent.empty()) {
      EXPECT_EQ(sent[0].sig.Op, "ring");
      EXPECT_EQ(sent[0].dev.v, 7u);
    }
    EXPECT_TRUE(HubInternals::Waiting(*hub_));
    EXPECT_TRUE(ui_.Take().empty());  // only the page shows it
    return carol;
  }
  // Asks for the events numbered after `after`, as the given page; 0 asks from the start.
  EventsIn Poll(int64_t after, int64_t page) {
    return Read<EventsIn>(Get("/api/events?after=" + std::to_string(after) + "&p=" + std::to_string(page)).body);
  }
};

TEST_F(WaitingTest, TheWaitingCallShowsOnThePageAndEndsAfterItsTime) {
  // An offer may wait 45 s counted from when it was made: one already 10 s old has 35 s left. An
  // offer dated 4 s ahead of the hub's clock counts as new and gets the full 45 s, not 49.
  struct Case {
    int64_t age_ms;
    int64_t left_ms;
  } cases[] = {{0, 45'000}, {10'000, 35'000}, {-4'000, 45'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age_ms);
    // Worked out before the offer goes in. The note must carry this time: 10 s ago for an offer 10
    // s old, and now for one dated in the future.
    const int64_t arrived = clock_.Now().count() - std::max<int64_t>(c.age_ms, 0);
    const core::CallSig carol = BobThenCarol(c.age_ms);
    const EventsIn shown = Poll(0, page_);
    ASSERT_EQ(shown.events.size(), 1u);
    EXPECT_EQ(shown.events[0].op, "waiting");
    EXPECT_EQ(shown.events[0].id, carol.ID);
    EXPECT_EQ(shown.events[0].name, "name-" + std::string(kCarol));
    const StateIn state = Read<StateIn>(Get("/api/state?" + P2()).body);
    ASSERT_TRUE(state.waiting.has_value());
    EXPECT_EQ(state.waiting->id, carol.ID);
    // The limit itself still belongs to the wait; the single millisecond after it ends the wait.
    Tick(c.left_ms);
    EXPECT_TRUE(HubInternals::Waiting(*hub_));
    Tick(1);
    EXPECT_FALSE(HubInternals::Waiting(*hub_));
    // Polling from the number of the first event leaves just the one that came since.
    const EventsIn ended = Poll(shown.events[0].seq, page_);
    ASSERT_EQ(ended.events.size(), 1u);
    EXPECT_EQ(ended.events[0].op, "waitingEnd");
    EXPECT_EQ(ended.events[0].id, carol.ID);
    const std::vector<testing::NoteRec> notes = engine_.TakeNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].contact, kCarol);
    EXPECT_EQ(notes[0].start, arrived);
    EXPECT_EQ(notes[0].note, (core::CallNote{.Kind = "video", .Missed = true}));
    EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallAnswered);  // Bob's call goes on
    // Ends Bob's call and empties both lists, so the next case starts without a call and its
    // counts begin at zero.
    Get("/api/end?" + P2(), "{}");
    engine_.TakeNotes();
    engine_.TakeSent();
  }
}

TEST_F(WaitingTest, WhenTheCurrentCallEndsTheWaitingOneRingsForWhatIsLeft) {
  const int64_t arrived = clock_.Now().count();
  const core::CallSig carol = BobThenCarol();
  const int64_t old_page = page_;
  // The old page's place in its events is kept, as the hangup below gives the hub a new current
  // call.
  const int64_t last_seen = Poll(0, old_page).events.back().seq;
  Tick(30'000);
  Get("/api/connected?" + P2());
  // The hangup must carry the ID of Bob's call, read while that call is still the current one.
  Sig(kBob, FarSide::Sig(HubInternals::CurID(*hub_), "hangup", 0));
  std::vector<std::string> calls = ui_.Take();
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(calls.back().starts_with("incoming " + carol.ID)) << calls.back();
  EXPECT_EQ(HubInternals::CurID(*hub_), carol.ID);
  // The old page learns once more how its call ended, numbered after the
  // last event it saw.
  const EventsIn last = Poll(last_seen, old_page);
  ASSERT_EQ(last.events.size(), 1u);
  EXPECT_EQ(last.events[0].op, "hangup");
  EXPECT_EQ(last.events[0].seq, last_seen + 1);
  EXPECT_EQ(engine_.TakeNotes().size(), 1u);  // Bob's call
  // 30 s of waiting and 15 s of ringing make up the 45 s, so ringing does not start the time anew;
  // one millisecond more and the call is missed.
  Tick(15'000);
  EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallRinging);
  Tick(1);
  EXPECT_EQ(HubInternals::Reason(*hub_), "missed");
  const std::vector<testing::NoteRec> notes = engine_.TakeNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].contact, kCarol);
  // The note starts when the offer arrived, not when the call began to ring 30 s later.
  EXPECT_EQ(notes[0].start, arrived);
}

// When the current call ends, the waiting one rings only while its time is
// not up: exactly at the limit it still does, a moment past it is missed.
// The hub's tick is not run, so only the handover itself decides.
struct LimitCase {
  const char* name;
  int64_t past_limit_ms;
  bool rings;
};
// Lets GoogleTest show a case by its name instead of dumping its bytes.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class WaitingLimitTest : public WaitingTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(WaitingLimitTest, TheCurrentCallEndingNearTheLimit) {
  const LimitCase& c = GetParam();
  const int64_t arrived = clock_.Now().count();
  const core::CallSig carol = BobThenCarol();
  Get("/api/connected?" + P2());
  sched_.Advance(std::chrono::milliseconds(HubOptions{}.waitLimitMs + c.past_limit_ms));
  // Makes sure the wait is still there although its time may be up; otherwise the hangup below
  // would have nothing to hand over.
  ASSERT_TRUE(HubInternals::Waiting(*hub_));
  Sig(kBob, FarSide::Sig(HubInternals::CurID(*hub_), "hangup", 0));
  EXPECT_FALSE(HubInternals::Waiting(*hub_));

  const std::vector<std::string> calls = ui_.Take();
  // Searches the whole list, since Bob's ending call may also have reached the screen.
  const bool rang =
      std::ranges::any_of(calls, [&](const std::string& s) { return s.starts_with("incoming " + carol.ID); });
  EXPECT_EQ(rang, c.rings) << "whether Carol's call rang once Bob's ended";
  EXPECT_EQ(HubInternals::CurID(*hub_) == carol.ID, c.rings);
  std::vector<testing::NoteRec> notes = engine_.TakeNotes();
  ASSERT_FALSE(notes.empty());
  // Bob's call is noted first in both cases; Carol's note follows only if her time was up.
  EXPECT_EQ(notes[0].contact, kBob);
  if (c.rings) {
    EXPECT_EQ(notes.size(), 1u);
    EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallRinging);
    return;
  }
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1].contact, kCarol);
  EXPECT_EQ(notes[1].start, arrived);
  EXPECT_EQ(notes[1].note, (core::CallNote{.Kind = "video", .Missed = true}));
}

// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, WaitingLimitTest,
                         ::testing::Values(LimitCase{"AtTheLimitRings", 0, true},
                                           LimitCase{"PastTheLimitIsMissed", 1, false}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST_F(WaitingTest, OnlyOneCallWaits) {
  BobThenCarol();
  const core::CallSig dan = FarSide::Offer("audio", 2);
  Sig(kDan, dan);
  const std::vector<testing::SentSig> sent = engine_.TakeSent();
  // Dan gets a busy signal and a note at once, while nothing more is sent to Carol.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].sig.Op, "busy");
  EXPECT_EQ(sent[0].contact, kDan);
  const std::vector<testing::NoteRec> notes = engine_.TakeNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].id, dan.ID);
}

TEST_F(WaitingTest, ADeclinedWaitingCallStaysDeclined) {
  const core::CallSig carol = BobThenCarol();
  // Three requests that must change nothing: an unknown act, the ID of another call, and the right
  // ID sent from a page number that is not current.
  EXPECT_EQ(Get("/api/waiting?" + P2(), R"({"act":"hold","id":")" + carol.ID + "\"}").body, R"({"error":"act"})");
  EXPECT_TRUE(HubInternals::Waiting(*hub_));
  EXPECT_EQ(Get("/api/waiting?" + P2(), R"({"act":"decline","id":"other"})").body, R"({"error":"gone"})");
  EXPECT_EQ(Get("/api/waiting?p=" + std::to_string(page_ + 1000), R"({"act":"decline","id":")" + carol.ID + "\"}").body,
            R"({"error":"gone"})");
  EXPECT_TRUE(HubInternals::Waiting(*hub_));
  EXPECT_EQ(Get("/api/waiting?" + P2(), R"({"act":"decline","id":")" + carol.ID + "\"}").body, R"({"ok":true})");
  std::vector<testing::SentSig> sent = engine_.TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].sig.Op, "reject");
  std::vector<testing::NoteRec> notes = engine_.TakeNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].note.Why, "reject");
  // The same offer delivered again must not ring, wait or be noted a second time.
  Sig(kCarol, carol);
  EXPECT_TRUE(engine_.TakeSent().empty());
  EXPECT_TRUE(engine_.TakeNotes().empty());
  EXPECT_FALSE(HubInternals::Waiting(*hub_));
  EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallAnswered);
  // A body over the cap names no call.
  EXPECT_EQ(Get("/api/waiting?" + P2(), std::string(4 * 1024 + 1, ' ')).body, R"({"error":"gone"})");
}

TEST_F(WaitingTest, AnsweringTheWaitingCallHangsUpTheCurrentOne) {
  const core::CallSig carol = BobThenCarol();
  // Both IDs and the page number are read now, because answering puts another call and another
  // page in their place.
  const std::string bob_id = HubInternals::CurID(*hub_);
  const std::string carol_id = carol.ID;
  const int64_t old_page = page_;
  EXPECT_EQ(Get("/api/waiting?" + P2(), R"({"act":"answer","id":")" + carol_id + "\"}").body, R"({"ok":true})");
  std::vector<testing::SentSig> sent = engine_.TakeSent();
  // The order matters: Bob's call is hung up before Carol's device hears that her call is being
  // answered.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].contact, kBob);
  EXPECT_EQ(sent[0].sig.Op, "hangup");
  EXPECT_EQ(sent[0].sig.ID, bob_id);
  EXPECT_EQ(sent[1].contact, kCarol);
  EXPECT_EQ(sent[1].sig.Op, "ring");
  EXPECT_EQ(sent[1].sig.Reason, "answering");
  EXPECT_EQ(sent[1].dev.v, 7u);
  const std::vector<testing::NoteRec> notes = engine_.TakeNotes();
  // Just the ended call is noted; Carol's is still going on.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].contact, kBob);
  EXPECT_EQ(HubInternals::CurID(*hub_), carol_id);
  EXPECT_EQ(HubInternals::Phase(*hub_), core::kCallAnswered);
  const int64_t new_page = OpenedPage(ui_.Take());
  EXPECT_GT(new_page, old_page);
  // The old page is told that it is stale and gets no events, unlike after a hangup by Bob, when
  // it may still fetch its last one.
  EXPECT_EQ(Get("/api/events?after=0&p=" + std::to_string(old_page)).body, R"({"stale":true})");
  EXPECT_EQ(Read<StateIn>(Get("/api/state?p=" + std::to_string(new_page)).body).id, carol_id);
}

}  // namespace
}  // namespace zelvo::callhub
