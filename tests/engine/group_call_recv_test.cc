// Group-call bodies from the members and call records from Alice's own
// other devices: rings, ends, two calls meeting in the smaller room, the
// sweep of unanswered rings, and which of two own devices keeps a call.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/account/sync.h"
#include "engine/group_call_world.h"

namespace zelvo::engine {
namespace {

using testing::GroupCallWorld;
using testing::kBobID;
using testing::kCarolID;

// A smaller room name wins when two calls meet, compared as a string. Thirty-two zeros sort below,
// and thirty-two f's above, the other lowercase hex names of that length, so a test can choose the
// outcome without knowing a generated name.
const std::string kLow(32, '0');
const std::string kHigh(32, 'f');

// Bodies from Bob and Carol go in through From, records from Alice's own devices through Own.
// Effects show up in several places: the call record, this device's own call, the host's events,
// the members' outbox rows and the call log. Reading events or rows uses them up, so each check
// sees what came since the last look.
class GroupCallRecvTest : public GroupCallWorld {
 protected:
  // Gets marks the queued rows as opened, which keeps the rings of a test's own setup out of the
  // counts that follow.
  void Drain() {
    (void)Gets(kBobID);
    (void)Gets(kCarolID);
    (void)host_.TakeGroupCalls();
  }
  // The record holds just the group, the room and what happened there. The sending time and device
  // travel beside it and are given to Own.
  core::Sync Record(const std::string& room, const std::string& why, const std::string& kind = "audio") const {
    core::Sync s;
    s.Op = "call";
    s.G = g_;
    s.Ref = room;
    s.Call = core::CallNote{.Kind = kind, .Why = why};
    return s;
  }
  // The default device 7 matters where join times tie: it sits between the IDs 0 and 9 that this
  // device takes in those cases.
  void Own(const core::Sync& s, int64_t at, uint64_t dev = 7) {
    GroupCallInternals::ApplySync(*e_, s, at, core::DevID{dev});
  }
  std::vector<std::string> Results() {
    std::vector<std::string> res;
    for (const CallEntry& e : EngineInternals::CallEntries(*e_)) res.push_back(e.Res);
    return res;
  }
};

TEST_F(GroupCallRecvTest, ARingRingsUpTo45SecondsOldAndIsRecordedLater) {
  // The two ages are the last millisecond that still rings and the first that does not.
  for (const int64_t age : {int64_t{45'000}, int64_t{45'001}}) {
    SCOPED_TRACE(age);
    // Without this the second ring would meet the first pass's record and be judged by room order
    // as well as by age.
    GroupCallInternals::DropCalls(*e_);
    const std::string room = core::NewRoom();
    From(kBobID, Ring(room, Now() - age, "video"));
    const auto calls = GroupCallInternals::Calls(*e_);
    ASSERT_TRUE(calls.contains(g_));
    const activeCall& r = calls.at(g_);
    EXPECT_EQ(r.Room, room);
    EXPECT_EQ(r.Kind, "video");
    // The record counts from the moment of receipt, not from the ring's sending time, which here
    // lies 45 seconds or more in the past.
    EXPECT_EQ(r.At, Now());
    const bool rings = age <= kRingFreshMs;
    EXPECT_EQ(r.Rang, rings);
    const auto events = host_.TakeGroupCalls();
    if (rings) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].Op, "ring");
      EXPECT_EQ(events[0].Room, room);
      EXPECT_EQ(events[0].Kind, "video");
      EXPECT_FALSE(events[0].From.empty());
    } else {
      // A ring that is too old makes no sound, yet its record was checked above, so the call is
      // still known and can be joined.
      EXPECT_TRUE(events.empty());
    }
  }
}

TEST_F(GroupCallRecvTest, AJoinClaimBeforeAnyRingMakesAnAudioRecord) {
  // The join body carries no kind, so the record has to fall back to audio. It also brings the key
  // ID 9 and the device 4 checked below.
  From(kBobID, Join(kLow, 9, std::string(32, 'b')), core::DevID{4});
  const activeCall r = GroupCallInternals::Calls(*e_).at(g_);
  EXPECT_EQ(r.Kind, "audio");
  EXPECT_EQ(r.Kids, (std::map<int64_t, std::string>{{9, kBobID}}));
  EXPECT_EQ(r.KDev.at(9).at(kBobID), core::DevID{4});
  EXPECT_FALSE(r.Rang);
}

TEST_F(GroupCallRecvTest, AnAloneRungCallMovesOnlyToAFreshSmallerRoom) {
  // Alice's call: started here (rung), alone, in a room between the two.
  const std::string mid = "8" + std::string(31, '0');
  std::string room;
  // Rooms are generated, so the start is repeated until the name lies strictly between the two
  // constants. Only then is kHigh surely larger and kLow surely smaller.
  do {
    GroupCallInternals::DropCalls(*e_);
    GroupCallInternals::LeaveCall(*e_);
    room = StartJoined();
  } while (room <= kLow || room >= kHigh);
  Drain();
  const auto before = GroupCallInternals::Calls(*e_);
  From(kBobID, Ring(kHigh));                       // larger
  From(kBobID, Ring(kLow, Now() - 45'001));        // stale
  // The whole map is compared, so a refused ring may not alter the record in any compared field,
  // not just leave the room alone.
  EXPECT_EQ(GroupCallInternals::Calls(*e_), before);
  EXPECT_TRUE(host_.TakeGroupCalls().empty());
  EXPECT_TRUE(Gets(kBobID).empty());

  const std::string seat = GroupCallInternals::Call(*e_)->seat;
  // Ring stamps the body with the current clock when no time is given, so this one is both smaller
  // and fresh.
  From(kBobID, Ring(kLow));
  const auto events = host_.TakeGroupCalls();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (GroupCallEvent{"move", g_, kLow, "audio", ""}));
  const auto call = GroupCallInternals::Call(*e_);
  EXPECT_EQ(call->room, kLow);
  EXPECT_NE(call->seat, seat);
  EXPECT_EQ(call->ver, 0) << "keys wiped until the page joins again";
  EXPECT_TRUE(call->rang && call->out);
  EXPECT_EQ(GroupCallInternals::Calls(*e_).at(g_).Room, kLow);
  for (const char* who : {kBobID, kCarolID}) {
    // Rows has to come before Gets, because Gets marks the rows as opened and Rows then skips
    // them.
    const auto rows = Rows(who);
    ASSERT_EQ(rows.size(), 1u) << who;
    EXPECT_EQ(rows[0].Until, 0);
    const auto got = Gets(who);
    EXPECT_EQ(got[0].GCall->Op, "end");
    // The end names the room that was left, so members stop ringing for it; the call itself goes
    // on in kLow.
    EXPECT_EQ(got[0].GCall->Room, room);
  }
  // Moving is not an unanswered call, so the abandoned room leaves no log entry.
  EXPECT_TRUE(EngineInternals::CallEntries(*e_).empty());
}

TEST_F(GroupCallRecvTest, ACallWithPeersOrNeverRungStaysInItsRoom) {
  struct Case {
    const char* name;
    bool started;  // else joined a stale record: not rung
    std::vector<int64_t> peers;
  };
  for (const Case& c : {Case{"with a peer", true, {2}}, Case{"not rung", false, {2}}}) {
    SCOPED_TRACE(c.name);
    GroupCallInternals::LeaveCall(*e_);
    GroupCallInternals::DropCalls(*e_);
    std::string room;
    if (c.started) {
      room = *e_->StartGroupCall(g_, "audio");
    } else {
      room = kHigh;
      // At 50 seconds old this ring makes a record without ringing, which gives the call a room to
      // join that was never rung here.
      From(kCarolID, Ring(room, Now() - 50'000));
      ASSERT_TRUE(e_->JoinGroupCall(g_));
    }
    ASSERT_TRUE(e_->GroupCallJoined(1, c.peers));
    Drain();
    const auto before = GroupCallInternals::Calls(*e_);
    // This ring is fresh and its room is smaller, so room order alone would favour a move.
    From(kBobID, Ring(kLow));
    EXPECT_EQ(GroupCallInternals::Call(*e_)->room, room);
    EXPECT_EQ(GroupCallInternals::Calls(*e_), before);
    EXPECT_TRUE(host_.TakeGroupCalls().empty());
  }
}

TEST_F(GroupCallRecvTest, FiftyRingsWithNewRoomsKeepTheSmallest) {
  std::string smallest = kHigh;
  std::vector<std::string> rung;
  for (int i = 0; i < 50; ++i) {
    const std::string room = core::NewRoom();
    // The expected winner is tracked apart from the engine, starting at the highest name so that
    // the first room replaces it.
    smallest = std::min(smallest, room);
    From(i % 2 == 0 ? kBobID : kCarolID, Ring(room));
    for (const GroupCallEvent& ev : host_.TakeGroupCalls()) {
      EXPECT_EQ(ev.Op, "ring");
      rung.push_back(ev.Room);
    }
    // Fifty steps of 200 ms make 10 seconds, so even the first ring is still fresh when the last
    // arrives.
    Advance(200);
  }
  EXPECT_EQ(GroupCallInternals::Calls(*e_).at(g_).Room, smallest);
  ASSERT_FALSE(rung.empty());
  EXPECT_EQ(rung.back(), smallest);
  // Only a ring that lowers the smallest room is heard. Rooms beginning 8, c, 3, 5 would ring for
  // 8 and 3, and leave one replaced call in the log.
  for (size_t i = 1; i < rung.size(); ++i) EXPECT_LT(rung[i], rung[i - 1]) << i;
  // Every room replaced while it was rung here is one unanswered call.
  EXPECT_EQ(EngineInternals::CallEntries(*e_).size(), rung.size() - 1);
}

TEST_F(GroupCallRecvTest, AnEndRemovesTheRecordAndLogsAnUnansweredRing) {
  for (const bool declined : {false, true}) {
    SCOPED_TRACE(declined);
    const std::string room = core::NewRoom();
    GroupCallInternals::DropCalls(*e_);
    From(kBobID, Ring(room));
    if (declined) e_->GroupDeclined(g_);
    (void)host_.TakeGroupCalls();
    // Picking the constant that differs from the room guarantees a mismatch. Carol sends the ends
    // although Bob rang, so it is the room that must match, not the caller.
    From(kCarolID, End(kLow == room ? kHigh : kLow));  // another room: ignored
    ASSERT_TRUE(e_->ActiveGroupCall(g_).second);
    From(kCarolID, End(room));
    EXPECT_FALSE(e_->ActiveGroupCall(g_).second);
    EXPECT_EQ(host_.TakeGroupCalls(), (std::vector<GroupCallEvent>{{"end", g_, room, "", ""}}));
    const auto lines = EngineInternals::Messages(*e_, "g" + g_);
    // The chat line is the same whether the ring was ignored or declined; only the call log tells
    // them apart.
    EXPECT_EQ(lines.back().SysK, GroupCallMissed("audio"));
    const auto log = EngineInternals::CallEntries(*e_);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().ID, room);
    EXPECT_EQ(log.back().Res, declined ? "rejected" : "missed");
  }
}

TEST_F(GroupCallRecvTest, AnEndLeavesThisDevicesOwnCallRunning) {
  const std::string room = StartJoined({2});
  From(kCarolID, End(room));
  // The group's record and this device's own call are separate state: the end clears the first,
  // while the second keeps its keys.
  EXPECT_FALSE(e_->ActiveGroupCall(g_).second);
  EXPECT_EQ(e_->InGroupCall(), (std::pair<std::string, bool>{g_, true}));
  EXPECT_TRUE(e_->GroupCallKeys().second);
  EXPECT_EQ(Ops().back(), "end");
}

TEST_F(GroupCallRecvTest, TheSweepLogsAnUnansweredRingOnce) {
  struct Case {
    const char* name;
    bool declined, elsewhere;
    std::vector<std::string> want;
  };
  for (const Case& c : {Case{"ignored", false, false, {"missed"}}, Case{"declined", true, false, {"rejected"}},
                        Case{"declined elsewhere", false, true, {}}}) {
    SCOPED_TRACE(c.name);
    GroupCallInternals::DropCalls(*e_);
    const std::string room = core::NewRoom();
    From(kBobID, Ring(room));
    if (c.declined) e_->GroupDeclined(g_);
    if (c.elsewhere) Own(Record(room, "declined"), Now());
    // The log still holds entries from earlier cases, so only those past this index are compared.
    const size_t logged = EngineInternals::CallEntries(*e_).size();
    // A ring exactly 45'000 ms old still counts as fresh, so the first sweep finds nothing; one
    // more millisecond makes it due.
    Advance(kRingFreshMs);
    EXPECT_TRUE(GroupCallInternals::Sweep(*e_).empty());
    Advance(1);
    const auto keys = GroupCallInternals::Sweep(*e_);
    EXPECT_EQ(keys.size(), c.want.size());
    EXPECT_TRUE(GroupCallInternals::Sweep(*e_).empty()) << "logged once";
    const auto log = EngineInternals::CallEntries(*e_);
    std::vector<std::string> got;
    for (size_t i = logged; i < log.size(); ++i) got.push_back(log[i].Res);
    EXPECT_EQ(got, c.want);
    EXPECT_TRUE(e_->ActiveGroupCall(g_).second) << "the record stays until it is stale";
  }
}

TEST_F(GroupCallRecvTest, OfTwoOwnDevicesTheLaterJoinKeepsTheCall) {
  struct Case {
    const char* name;
    int64_t dt;        // the other device's join time minus this one's
    uint64_t ownDev;   // this device's ID
    bool stays;
  };
  // With equal times the higher device ID keeps the call: 0 loses to 7, and 9 beats it.
  const std::vector<Case> cases = {
      {"earlier elsewhere", -1, 0, true},
      {"later elsewhere", 1, 0, false},
      {"a tie against device 7 loses on device 0", 0, 0, false},
      {"a tie against device 7 wins on device 9", 0, 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GroupCallInternals::LeaveCall(*e_);
    GroupCallInternals::DropCalls(*e_);
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { a.DevID = core::DevID{c.ownDev}; });
    const std::string room = StartJoined({2});
    const int64_t at = GroupCallInternals::Call(*e_)->at;
    Drain();
    // The record arrives three seconds after both joins, so the result must come from the join
    // times compared and not from arrival.
    Advance(3'000);
    Own(Record(room, "joined"), at + c.dt);
    EXPECT_EQ(e_->InGroupCall().second, c.stays);
    if (c.stays) {
      EXPECT_TRUE(host_.TakeGroupCalls().empty());
    } else {
      EXPECT_EQ(host_.TakeGroupCalls(), (std::vector<GroupCallEvent>{{"elsewhere", g_, room, "", ""}}));
      // The record stays and is marked as held by another own device, since the call itself has
      // not ended.
      EXPECT_TRUE(GroupCallInternals::Calls(*e_).at(g_).Mine);
      EXPECT_TRUE(Gets(kBobID).empty()) << "no end for the members";
    }
  }
}

TEST_F(GroupCallRecvTest, AJoiningElsewhereWaitsForJoinedOnlyWithVersion2Seats) {
  for (const bool v1 : {false, true}) {
    SCOPED_TRACE(v1 ? "version 1" : "version 2");
    GroupCallInternals::LeaveCall(*e_);
    GroupCallInternals::DropCalls(*e_);
    // Bob's level alone selects the seat version here; Carol's is left as it was.
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { a.ContactByID(kBobID)->PeerLv = v1 ? 5 : 7; });
    const std::string room = StartJoined({2});
    (void)e_->GroupSeatTag();
    const int64_t at = GroupCallInternals::Call(*e_)->at;
    Drain();
    // One millisecond later than this device's join, so the other device is the one to keep the
    // call.
    Own(Record(room, "joining"), at + 1);
    if (!v1) {
      // With version 2 seats this device only reports the joining and stays in the call, giving it
      // up when the joined record follows. With version 1 it has already left.
      EXPECT_EQ(Ops(), std::vector<std::string>{"joining"});
      ASSERT_TRUE(e_->InGroupCall().second);
      Own(Record(room, "joined"), at + 1);
    }
    EXPECT_FALSE(e_->InGroupCall().second);
    EXPECT_EQ(Ops(), std::vector<std::string>{"elsewhere"});
  }
}

TEST_F(GroupCallRecvTest, OwnRecordsEndDeclineAndAreSkippedWhenStaleOrHidden) {
  const std::string room = core::NewRoom();
  From(kBobID, Ring(room));
  (void)host_.TakeGroupCalls();
  // A declined for another room: only the event.
  Own(Record(kLow, "declined"), Now());
  EXPECT_EQ(Ops(), std::vector<std::string>{"declined"});
  EXPECT_FALSE(GroupCallInternals::Calls(*e_).at(g_).Elsewhere);
  Own(Record(room, "declined"), Now());
  EXPECT_TRUE(GroupCallInternals::Calls(*e_).at(g_).Elsewhere);
  (void)host_.TakeGroupCalls();

  // Stale before the first poll, applied after it.
  GroupCallInternals::SetPolled(*e_, false);
  Own(Record(room, "joined"), Now() - 60'000);
  EXPECT_TRUE(Ops().empty());
  EXPECT_FALSE(GroupCallInternals::Calls(*e_).at(g_).Mine);
  GroupCallInternals::SetPolled(*e_, true);
  // The same record with the same age is applied again, so the polled flag alone makes the
  // difference.
  Own(Record(room, "joined"), Now() - 60'000);
  EXPECT_EQ(Ops(), std::vector<std::string>{"elsewhere"});
  EXPECT_TRUE(GroupCallInternals::Calls(*e_).at(g_).Mine);

  // Ended: ignored while this device is in the group's call.
  ASSERT_TRUE(e_->JoinGroupCall(g_));
  Own(Record(room, "ended"), Now());
  EXPECT_TRUE(e_->ActiveGroupCall(g_).second);
  GroupCallInternals::LeaveCall(*e_);
  Own(Record(room, "ended"), Now());
  EXPECT_FALSE(e_->ActiveGroupCall(g_).second);
  // Ops returns everything since the previous look, so a single end also shows that the ignored
  // record raised no event.
  EXPECT_EQ(Ops(), std::vector<std::string>{"end"});

  // A hidden group's records change nothing.
  ASSERT_TRUE(EngineInternals::SetCP(*e_, "g" + g_, [](ChatPrefs& p) { p.Hidden = true; }));
  Own(Record(kLow, "joined"), Now());
  // No record may appear under the new room, even though a joined record names it.
  EXPECT_FALSE(e_->GroupByRoom(kLow).second);
  EXPECT_TRUE(Ops().empty());
}

TEST_F(GroupCallRecvTest, ACallTakenElsewhereDropsItsMissedEntryButNotARejectedOne) {
  for (const bool declined : {false, true}) {
    SCOPED_TRACE(declined);
    GroupCallInternals::DropCalls(*e_);
    const std::string room = core::NewRoom();
    From(kBobID, Ring(room));
    if (declined) e_->GroupDeclined(g_);
    Advance(kRingFreshMs + 1);
    (void)GroupCallInternals::Sweep(*e_);
    // The entry must exist first, or its absence after the joined record would prove nothing.
    ASSERT_EQ(EngineInternals::CallEntries(*e_).back().ID, room);
    Own(Record(room, "joined"), Now());
    const auto log = EngineInternals::CallEntries(*e_);
    const bool kept = std::any_of(log.begin(), log.end(), [&](const CallEntry& e) { return e.ID == room; });
    // In the first pass the missed entry is withdrawn, because the call was answered on another
    // device. In the second the rejection made here stays.
    EXPECT_EQ(kept, declined);
  }
}

}  // namespace
}  // namespace zelvo::engine
