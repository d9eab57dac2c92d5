// Group calls on the hub's side, on a hand-moved clock: starting, joining,
// ringing, the engine's events and where one-to-one calls meet group calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support/group_world.h"

namespace zelvo::callhub {
namespace {

using testing::FarSide;
using testing::GEventsIn;
using testing::GroupWorld;
using testing::OpenedPage;

using GroupTest = GroupWorld;
using Calls = std::vector<std::string>;

// The fake UI and engine record each call as one string, so the comparisons check order as well as
// content. Work that the hub spawned runs only when the test calls jobs_.RunAll().
TEST_F(GroupTest, StartOpensThePageAndJoinsACallTheGroupHasAlready) {
  hub_->GroupStart("g1", "video");
  jobs_.RunAll();
  EXPECT_EQ(engine_.TakeGroupCalls(), Calls{"start g1 video"});
  Calls ui = ui_.Take();
  ASSERT_EQ(ui.size(), 2u);
  // No invitation was ringing, yet the stop for the room still comes before the page opens.
  EXPECT_EQ(ui[0], "gstop room-1");
  EXPECT_TRUE(ui[1].starts_with("open /web/gcall/gcall.html ")) << ui[1];
  // The key is the group, a slash and the room. With no group page open both halves are empty and
  // it reads "/".
  EXPECT_EQ(HubInternals::GroupPage(*hub_), "g1/room-1");

  // A second start in the same group goes to the join; this device is in
  // that call and its page is current and shown, so it is shown again.
  const int64_t page = OpenedPage(ui);
  hub_->GroupStart("g1", "audio");
  jobs_.RunAll();
  // Neither a start nor a join reaches the engine, although this second request asks for another
  // kind of call.
  EXPECT_EQ(engine_.TakeGroupCalls(), Calls{});
  // The page number is the one from the first opening, so the page is brought up again and not
  // replaced by a new one.
  EXPECT_EQ(ui_.Take(), Calls{"open /web/gcall/gcall.html " + std::to_string(page)});
}

// The parameter is an index into the table inside the test body. The table's lambdas capture the
// fixture, so it is built there, and each row runs on a fixture of its own.
class GroupRefusalTest : public GroupWorld, public ::testing::WithParamInterface<int> {};

// Each row brings the hub into some state, throws away what that recorded, makes one request, and
// expects a single toast and no group page.
TEST_P(GroupRefusalTest, StartAndJoinAreRefusedWithAToastAndNoCall) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::function<void()> act;
    std::string toast;
    // Empty when the hub refuses by itself before asking the engine. A refusal that comes from the
    // engine still shows the request that was made.
    Calls engine;  // what the engine was asked
  };
  // The number of rows must match the range given to INSTANTIATE_TEST_SUITE_P below.
  const Case cases[] = {
      {"one-to-one call answered", [this] { Answered(kBob); }, [this] { hub_->GroupStart("g1", "audio"); },
       Tx("call.toast.busy"), {}},
      {"a ringing one-to-one call counts for a start", [this] { Sig(kBob, FarSide::Offer()); },
       [this] { hub_->GroupStart("g1", "audio"); }, Tx("call.toast.busy"), {}},
      {"outgoing one-to-one call blocks a join", [this] { Outgoing(kCarol); }, [this] { hub_->GroupJoin("g1"); },
       Tx("call.toast.busy"), {}},
      {"engine refuses the start", [] {}, [this] { hub_->GroupStart("nogroup", "audio"); }, "no such group",
       {"start nogroup audio"}},
      {"engine refuses the join", [] {}, [this] { hub_->GroupJoin("g2"); }, "call ended", {"join g2"}},
      {"relay base gives no media server", [this] { engine_.relay_base = "https://relay;evil"; },
       [this] { hub_->GroupStart("g1", "audio"); }, Tx("call.net"), {}},
      {"relay base with user information", [this] { engine_.relay_base = "https://u@relay"; },
       [this] { hub_->GroupJoin("g1"); }, Tx("call.net"), {}},
      {"hidden chat from the call log", [this] { engine_.peers["gg1"] = Peer{.ID = "gg1", .Hidden = true}; },
       [this] { hub_->GroupStartFromLog("g1", "audio"); }, Tx("err.chat.hidden"), {}},
  };
  const Case& c = cases[GetParam()];
  SCOPED_TRACE(c.name);
  // The join is refused because the engine has no active call in g2, so an entry for that group
  // must be gone before the request is made.
  if (std::string(c.name) == "engine refuses the join") engine_.active.erase("g2");
  c.setup();
  // The setup may ring, open a page or ask the engine for something. Both records are emptied so
  // that the exact comparisons below see the refusal alone.
  ui_.Take();
  engine_.TakeGroupCalls();
  c.act();
  jobs_.RunAll();
  // The whole record is compared, so a page opened beside the toast would fail the row too.
  EXPECT_EQ(ui_.Take(), Calls{"toast " + c.toast});
  EXPECT_EQ(engine_.TakeGroupCalls(), c.engine);
  EXPECT_EQ(HubInternals::GroupPage(*hub_), "/");
}

// Range leaves out its upper end: 0 to 7 are the eight rows. A row added without raising the 8
// would never run, and raising it without a row would read past the table.
INSTANTIATE_TEST_SUITE_P(Cases, GroupRefusalTest, ::testing::Range(0, 8));

TEST_F(GroupTest, RingIsIgnoredDuringAnyCallAndTheEngineKeepsTheCallForLater) {
  // This entry is what lets the join at the end succeed. The ring itself leaves nothing behind in
  // the hub.
  engine_.active["g2"] = GroupCallRef{"room-9", "audio"};
  Answered(kBob);
  engine_.TakeGroupCalls();
  Event("ring", "g2", "room-9", "Ann");
  EXPECT_EQ(ui_.Take(), Calls{});
  // An empty string means that no group is ringing.
  EXPECT_EQ(hub_->RingingGroup(), "");
  EXPECT_EQ(engine_.TakeGroupCalls(), Calls{});  // nothing declined

  // The one-to-one call ends; the group's call is still there to join.
  EXPECT_EQ(Get("/api/end?" + P2()).body, "{}");
  ui_.Take();
  hub_->GroupJoin("g2");
  jobs_.RunAll();
  EXPECT_EQ(engine_.TakeGroupCalls(), Calls{"join g2"});
  // The page key carries the room of the engine's active entry, room-9.
  EXPECT_EQ(HubInternals::GroupPage(*hub_), "g2/room-9");

  // In a group call another invitation rings nothing either.
  ui_.Take();
  Event("ring", "g1", "room-5", "Ann");
  EXPECT_EQ(ui_.Take(), Calls{});
}

// The rows share one hub, so each round ends with nothing ringing and the next starts clean.
TEST_F(GroupTest, RingsByGroupNameAndDeclines) {
  struct Case {
    const char* name;
    std::string group;
    bool hidden;
    // An empty list stands for "does not ring", and the expectations on the engine and on
    // RingingGroup() are derived from it.
    Calls ui;
  };
  const Case cases[] = {
      {"named group", "g1", false, {"gincoming Friends from=Ann video room-1"}},
      {"hidden chat hides name and caller", "g1", true, {"gincoming " + Tx("lbl.gcall.audio") + " from= video room-1"}},
      {"unknown group rings nothing", "nogroup", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This sets g1 in every round, also for the row about "nogroup". Indexing by the row's own
    // group would create that group, and it would no longer be unknown.
    engine_.groups["g1"].Hidden = c.hidden;
    Event("ring", c.group, "room-1", "Ann");
    EXPECT_EQ(ui_.Take(), c.ui);
    const bool rang = !c.ui.empty();
    EXPECT_EQ(hub_->RingingGroup(), rang ? c.group : "");
    // Called for the unknown group as well: with nothing ringing, a decline must not reach the
    // engine.
    hub_->GroupDecline();
    jobs_.RunAll();
    EXPECT_EQ(engine_.TakeGroupCalls(), rang ? Calls{"declined " + c.group} : Calls{});
    ui_.Take();
    EXPECT_EQ(hub_->RingingGroup(), "");
  }
}

// The test itself never asks for a join. The ring for the room marked as answered is enough to
// bring one about.
TEST_F(GroupTest, RingOfARoomAnsweredFromANotificationJoinsAtOnce) {
  engine_.active["g1"] = GroupCallRef{"room-7", "audio"};
  // The mark must be there before the ring arrives, and it names the same room as the ring does.
  HubInternals::SetAnswerPending(*hub_, "room-7");
  Event("ring", "g1", "room-7", "Ann");
  Calls ui = ui_.Take();
  ASSERT_FALSE(ui.empty());
  EXPECT_EQ(ui[0], "gstop room-7");
  // No entry may be an incoming ring, wherever it stands in the record.
  for (const std::string& u : ui) EXPECT_FALSE(u.starts_with("gincoming")) << u;
  EXPECT_GE(OpenedPage(ui), 1);
  EXPECT_EQ(engine_.TakeGroupCalls(), Calls{"join g1"});
  EXPECT_EQ(HubInternals::GroupPage(*hub_), "g1/room-7");
}

// All three events end a ring in the same way. Each round rings g1 afresh, which also shows that
// the round before left nothing that blocks a new ring.
TEST_F(GroupTest, RingStopsOnlyForItsOwnGroup) {
  for (const std::string op : {"end", "declined", "elsewhere"}) {
    SCOPED_TRACE(op);
    Event("ring", "g1", "room-1", "Ann");
    ui_.Take();
    // An event for another group must neither touch the UI nor clear the ringing group.
    Event(op, "g2", "room-2");
    EXPECT_EQ(ui_.Take(), Calls{});
    EXPECT_EQ(hub_->RingingGroup(), "g1");
    Event(op, "g1", "room-1");
    EXPECT_EQ(ui_.Take(), Calls{"gstop room-1"});
    EXPECT_EQ(hub_->RingingGroup(), "");
  }
}

// The hub compares each send key version with the last one it accepted for the room: a first key
// or a repeat switches at once, a new version after 1000 ms.
TEST_F(GroupTest, SwitchDelayFollowsTheSendKeyVersion) {
  OpenGroup();
  struct Step {
    // The version also serves as the value of every key byte, so version 2 is expected as 32 twos.
    int64_t ver;
    std::string room;
    int64_t switchMs;  // -1: no event
  };
  // The dropped fourth step must not count as seen. If its version 3 were remembered, the fifth
  // step would look like a repeat and get 0 and not 1000.
  const Step steps[] = {
      {1, "room-1", 0},      // a room's first key
      {1, "room-1", 0},      // a repeat of the same version
      {2, "room-1", 1000},   // the own send key changed
      {3, "room-x", -1},     // another room's keys are dropped
      {3, "room-1", 1000},
  };
  // The last event number read. Each poll asks for what came after it, so exactly one event is
  // expected per accepted step; the dropped step leaves it as it was.
  int64_t seq = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.ver);
    SetKeys(s.ver, {2, 3}, s.room);
    Event("keys");
    if (s.switchMs < 0) {
      // There is no new event to fetch here, so the test looks at the keys the hub holds for the
      // page.
      EXPECT_EQ(HubInternals::HeldGroupKeys(*hub_), 0);
      continue;
    }
    GEventsIn evs = Events(seq);
    ASSERT_EQ(evs.events.size(), 1u);
    ASSERT_TRUE(evs.events[0].keys.has_value());
    EXPECT_EQ(evs.events[0].keys->switchMs, s.switchMs);
    EXPECT_EQ(evs.events[0].keys->send.ver, s.ver);
    EXPECT_EQ(evs.events[0].keys->send.key, std::vector<int64_t>(32, s.ver));
    ASSERT_TRUE(evs.events[0].keys->recv.has_value());
    // One receiving key for each of the two IDs passed to SetKeys.
    EXPECT_EQ(evs.events[0].keys->recv->size(), 2u);
    seq = evs.events[0].seq;
  }
}

TEST_F(GroupTest, NamesGoToThePageByDecimalKeyID) {
  OpenGroup();
  // ID 300 must arrive as the text "300", where hexadecimal would give "12c". The markup in the
  // second name passes through unchanged, so the hub does not escape it.
  engine_.names = {{2, GroupName{"Ann", 1, false}}, {300, GroupName{"<b>Bo</b>", 2, true}}};
  Event("names");
  GEventsIn evs = Events();
  ASSERT_EQ(evs.events.size(), 1u);
  EXPECT_EQ(evs.events[0].op, "names");
  // A 1 in the second field of GroupName sets the first flag alone; a 2 together with true clears
  // that flag and sets the other two.
  const std::map<std::string, testing::GNameIn> want = {{"2", {"Ann", true, false, false}},
                                                        {"300", {"<b>Bo</b>", false, true, true}}};
  EXPECT_EQ(evs.events[0].names, want);
}

TEST_F(GroupTest, ElsewhereEndsOnlyTheOpenCall) {
  OpenGroup();
  // Another room of the same group: only its ring stops.
  Event("ring", "g2", "room-2", "Ann");  // ignored: this device is in a call
  // The group matches but the room does not, and that is enough to leave the open call alone.
  Event("elsewhere", "g1", "room-other");
  EXPECT_EQ(ui_.Take(), Calls{});
  EXPECT_EQ(HubInternals::GroupPage(*hub_), "g1/room-1");
  EXPECT_EQ(engine_.TakeGroupCalls(), Calls{});

  Event("elsewhere", "g1", "room-1");
  EXPECT_EQ(ui_.Take(), Calls{"toast " + Tx("call.toast.continued")});
  EXPECT_EQ(engine_.TakeGroupCalls(), Calls{"leave"});
  EXPECT_EQ(HubInternals::GroupPage(*hub_), "/");
  // The page is no longer the hub's current one, but its poll must still bring the end event and
  // not a stale answer, or the page would not learn why it has to close.
  GEventsIn evs = Events();
  ASSERT_EQ(evs.events.size(), 1u);
  EXPECT_EQ(evs.events[0].op, "end");
  EXPECT_FALSE(evs.stale);
}

// A move for another group changes neither the page key nor the page's events. A move for the open
// group changes both.
TEST_F(GroupTest, MoveChangesTheRoomOfTheOpenPageOnly) {
  OpenGroup();
  // The seat comes back in the event's tag, so seat 4 is expected as "tag-4".
  engine_.seat = 4;
  Event("move", "g2", "room-8");
  EXPECT_EQ(HubInternals::GroupPage(*hub_), "g1/room-1");
  EXPECT_EQ(Get("/api/gcall/events?after=0&" + GP() + "&probe").body.find("move"), std::string::npos);

  Event("move", "g1", "room-8");
  EXPECT_EQ(HubInternals::GroupPage(*hub_), "g1/room-8");
  GEventsIn evs = Events();
  // One event and not two: the move for g2 was not queued for later either.
  ASSERT_EQ(evs.events.size(), 1u);
  EXPECT_EQ(evs.events[0].op, "move");
  EXPECT_EQ(evs.events[0].room, "room-8");
  EXPECT_EQ(evs.events[0].tag, "tag-4");
}

// A ringing one-to-one call makes a group start fail as busy, but a join rejects that call and
// goes ahead.
TEST_F(GroupTest, JoiningDeclinesARingingOneToOneCallFirst) {
  engine_.active["g1"] = GroupCallRef{"room-3", "audio"};
  const core::CallSig offer = FarSide::Offer();
  Sig(kBob, offer);
  // What the incoming offer recorded is dropped, so the single signal found below belongs to the
  // join.
  ui_.Take();
  engine_.TakeSent();
  hub_->GroupJoin("g1");
  jobs_.RunAll();
  std::vector<testing::SentSig> sent = engine_.TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].sig.Op, "reject");
  // The reject must carry the ID of the offer it answers.
  EXPECT_EQ(sent[0].sig.ID, offer.ID);
  EXPECT_FALSE(hub_->InOneToOne());
  EXPECT_EQ(engine_.TakeGroupCalls(), Calls{"join g1"});
  EXPECT_EQ(HubInternals::GroupPage(*hub_), "g1/room-3");
}

TEST_F(GroupTest, AnsweringAOneToOneCallLeavesTheGroupCall) {
  OpenGroup();
  // Kept now, because accepting the call opens a page with another number.
  const int64_t group_page = page_;
  SetKeys(1, {2});
  Event("keys");  // keys no page has taken yet
  const core::CallSig offer = FarSide::Offer();
  Sig(kBob, offer);
  hub_->Accept();
  jobs_.RunAll();
  EXPECT_EQ(engine_.TakeGroupCalls(), Calls{"leave"});
  EXPECT_EQ(HubInternals::GroupPage(*hub_), "/");
  // Leaving must also discard keys that were still waiting for the group page.
  EXPECT_EQ(HubInternals::HeldGroupKeys(*hub_), 0);
  // The group page was replaced by the call page: its poll still ends.
  GEventsIn evs = Events(0, "p=" + std::to_string(group_page));
  ASSERT_EQ(evs.events.size(), 1u);
  EXPECT_EQ(evs.events[0].op, "end");
}

TEST_F(GroupTest, AnsweringAOneToOneCallDeclinesARingingGroupInvitation) {
  // The invitation is only ringing, so unlike an open call it does not keep the one-to-one offer
  // from ringing as well.
  Event("ring", "g1", "room-1", "Ann");
  const core::CallSig offer = FarSide::Offer();
  Sig(kBob, offer);
  ui_.Take();
  engine_.TakeGroupCalls();
  hub_->Accept();
  jobs_.RunAll();
  Calls ui = ui_.Take();
  ASSERT_GE(ui.size(), 2u);
  // Both rings stop, the one-to-one first, before the call page opens.
  EXPECT_EQ(ui[0], "stop " + offer.ID);
  EXPECT_EQ(ui[1], "gstop room-1");
  // The stop must not come a second time later in the record.
  EXPECT_EQ(std::count(ui.begin(), ui.end(), "gstop room-1"), 1);
  EXPECT_EQ(hub_->RingingGroup(), "");
  // Own devices hear of the decline once; the engine is also told to leave
  // any group call, which it has none of here.
  Calls group_calls = engine_.TakeGroupCalls();
  // Sorted because the test does not fix the order of the two calls, only that each is made once.
  std::sort(group_calls.begin(), group_calls.end());
  EXPECT_EQ(group_calls, (Calls{"declined g1", "leave"}));
  EXPECT_TRUE(hub_->InOneToOne());

  // A later decline finds nothing ringing and tells nobody.
  hub_->GroupDecline();
  jobs_.RunAll();
  EXPECT_EQ(engine_.TakeGroupCalls(), Calls{});
}

}  // namespace
}  // namespace zelvo::callhub
