// Group-call records, starting, joining and leaving: what Alice's engine
// keeps of the call running in her group, what it tells Bob and Carol, and
// the line and log entry a call leaves behind.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "engine/errors.h"
#include "engine/group_call_world.h"

namespace zelvo::engine {
namespace {

using testing::GroupCallWorld;
using testing::kBobID;
using testing::kCarolID;

// The two room IDs differ in their last digit only, so a lookup of kRoomB misses because the room
// is unknown, not because the ID is malformed.
constexpr char kRoomA[] = "0000000000000000000000000000000a";
constexpr char kRoomB[] = "0000000000000000000000000000000b";

// Each case replays its claims in order on a fresh record. A contact's second claim from the same
// device replaces its first, while one from another device is added beside it.
TEST(ActiveCallClaim, OneClaimPerDeviceSeveralPerKID) {
  const core::DevID d1{1}, d2{2};
  struct Case {
    const char* name;
    std::vector<std::tuple<int64_t, std::string, core::DevID>> claims;
    std::map<int64_t, std::set<std::string>> want;  // KID → claimants
    // KID → the contact that claimed it last. An entry outlives a claim that moved on: after "b"
    // goes from 5 to 6, Kids still names "b" for 5. A later claimant overwrites it: "b" then "c"
    // on 5 leaves "c".
    std::map<int64_t, std::string> kids;
  };
  const std::vector<Case> cases = {
      {"the same device moves its claim", {{5, "b", d1}, {6, "b", d1}}, {{6, {"b"}}}, {{5, "b"}, {6, "b"}}},
      {"a second device keeps both", {{5, "b", d1}, {6, "b", d2}}, {{5, {"b"}}, {6, {"b"}}}, {{5, "b"}, {6, "b"}}},
      {"several contacts on one KID", {{5, "b", d1}, {5, "c", d1}}, {{5, {"b", "c"}}}, {{5, "c"}}},
      {"a repeated claim stays one", {{5, "b", d1}, {5, "b", d1}}, {{5, {"b"}}}, {{5, "b"}}},
  };
  for (const Case& c : cases) {
    activeCall r;
    for (const auto& [kid, who, dev] : c.claims) r.claim(kid, who, "", dev);
    std::map<int64_t, std::set<std::string>> got;
    for (const auto& [kid, byWho] : r.Claims) {
      for (const auto& [who, seat] : byWho) got[kid].insert(who);
      // KDev is keyed by KID like Claims and has to hold as many entries there as the KID has
      // claimants, so a moved or repeated claim may leave no surplus entry behind.
      EXPECT_EQ(r.KDev.at(kid).size(), byWho.size()) << c.name;
    }
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(r.Kids, c.kids) << c.name;
  }
}

class GroupCallsTest : public GroupCallWorld {};

TEST_F(GroupCallsTest, RecordsComeBackAfterARestartWithoutTheOwnCall) {
  // Bob's join alone creates the record: KID 5 and device 3 are the values looked for in the
  // stored text below.
  From(kBobID, Join(kRoomA, 5, std::string(32, 'a')), core::DevID{3});
  ASSERT_TRUE(e_->JoinGroupCall(g_));
  ASSERT_TRUE(e_->InGroupCall().second);
  // Taken after the own join, so the comparison after the restart covers whatever that join did to
  // the records.
  const auto before = GroupCallInternals::Calls(*e_);
  // KIDs as decimal text, devices as 16 hex digits.
  const auto raw = EngineInternals::Raw(*e_, "gcalls");
  ASSERT_TRUE(raw);
  const std::string text(raw->begin(), raw->end());
  EXPECT_NE(text.find("\"5\":"), std::string::npos) << text;
  EXPECT_NE(text.find("\"0000000000000003\""), std::string::npos) << text;

  e_->Close();
  e_.reset();
  e_ = Open();
  ASSERT_TRUE(e_);
  EXPECT_EQ(GroupCallInternals::Calls(*e_), before);
  // Being in a call is not restored, though the record is: the group still shows a running call,
  // and this device has to join it again.
  EXPECT_EQ(e_->InGroupCall(), (std::pair<std::string, bool>{"", false}));
  EXPECT_EQ(e_->ActiveGroupCall(g_), (std::pair<GroupCallInfo, bool>{{kRoomA, "audio"}, true}));
  // Three hours without a sign of life: gone at the next sweep.
  Advance(kCallStaleMs + 1);
  // The sweep returns the chat keys, "g" plus the group ID, of the records it dropped.
  EXPECT_EQ(GroupCallInternals::Sweep(*e_), std::vector<std::string>{"g" + g_});
  EXPECT_TRUE(GroupCallInternals::Calls(*e_).empty());
}

TEST_F(GroupCallsTest, AGroupLeftHidesItsCallButKeepsTheRoom) {
  From(kBobID, Ring(kRoomA));
  // The group is left in the account directly, not through the engine's LeaveGroup, so the engine
  // gets no chance to clean up. The call is hidden by the state of the group, while the room still
  // resolves to it.
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { ASSERT_TRUE(core::LeaveGroup(a, g_, clock_.Now())); });
  EXPECT_FALSE(e_->ActiveGroupCall(g_).second);
  EXPECT_EQ(e_->GroupByRoom(kRoomA), (std::pair<std::string, bool>{g_, true}));
  EXPECT_FALSE(e_->GroupByRoom(kRoomB).second);
}

TEST_F(GroupCallsTest, StartRingsEveryMemberAndTellsNothingOnFailure) {
  auto room = e_->StartGroupCall(g_, "video");
  ASSERT_TRUE(room);
  EXPECT_TRUE(core::SeatOK(*room));
  for (const char* who : {kBobID, kCarolID}) {
    // The clock stands still between the start and this check, so the deadline matches to the
    // millisecond. Rows is read before Gets, which takes the waiting bodies away.
    for (const Outgoing& r : Rows(who)) EXPECT_EQ(r.Until, Now() + kRingFreshMs);
    const auto got = Gets(who);
    ASSERT_EQ(got.size(), 1u) << who;
    EXPECT_EQ(got[0].T, "gcall");
    EXPECT_EQ(got[0].GCall->Op, "ring");
    EXPECT_EQ(got[0].GCall->Room, *room);
    EXPECT_EQ(got[0].GCall->Kind, "video");
  }
  EXPECT_EQ(e_->ActiveGroupCall(g_), (std::pair<GroupCallInfo, bool>{{*room, "video"}, true}));
  // Counted after the successful ring; the refused starts below must leave this number as it is.
  const size_t rows = EngineInternals::OutboxRows(*e_);

  struct Case {
    const char* name;
    std::string group, kind;
    // Held by reference, so an error function used in the table has to return an object that
    // outlives it.
    const Error& want;
  };
  // The call in g_ is already running for every row, so "bad kind" also pins an order: the kind is
  // checked before the running call.
  const std::vector<Case> cases = {
      {"unknown group", std::string(32, 'f'), "audio", ErrGroupNone()},
      {"bad kind", g_, "screen", core::ErrBadCall()},
      {"already in a call", g_, "audio", ErrGcallInCall()},
  };
  for (const Case& c : cases) {
    auto got = e_->StartGroupCall(c.group, c.kind);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Is(c.want)) << c.name << ": " << got.error().Message();
  }
  EXPECT_EQ(EngineInternals::OutboxRows(*e_), rows);
  auto joined = e_->JoinGroupCall(g_);
  ASSERT_TRUE(joined);
  // Joining takes neither room nor kind: both come from the record that the start left, and the
  // refused "audio" start has not changed its "video".
  EXPECT_EQ(*joined, (std::pair<std::string, std::string>{*room, "video"}));
}

TEST_F(GroupCallsTest, AKnownCallIsJoinedNotStarted) {
  From(kBobID, Ring(kRoomA));
  // This device is in no call yet; Bob's ring is enough to refuse a start, with the same error as
  // a call of its own. That keeps a second room from opening beside his.
  auto started = e_->StartGroupCall(g_, "audio");
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().Is(ErrGcallInCall()));
  auto none = e_->JoinGroupCall(std::string(32, 'e'));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrGroupNone()));
}

TEST_F(GroupCallsTest, JoiningAfterTheRingWentStaleRingsAgainOnAnEmptyRoom) {
  // Refreshed 44,999 ms before the join: the call counts as rung; 45,000 ms:
  // it does not, and an empty room makes this device ring the group.
  for (const int64_t age : {int64_t{44'999}, int64_t{45'000}}) {
    SCOPED_TRACE(age);
    From(kBobID, Ring(kRoomA));
    Advance(age);
    ASSERT_TRUE(e_->JoinGroupCall(g_));
    const bool rang = age < kRingFreshMs;
    // Whether the call counts as rung is settled at the join; the room join below acts on it. At
    // 44,999 ms rang is true and only "gjoin" goes out; at 45,000 ms it is false and the ring goes
    // first.
    EXPECT_EQ(GroupCallInternals::Call(*e_)->rang, rang);
    (void)Gets(kBobID);
    ASSERT_TRUE(e_->GroupCallJoined(1, {}));
    std::vector<std::string> want = {"gjoin"};
    if (!rang) want.insert(want.begin(), "gcall/ring");
    EXPECT_EQ(Kinds(kBobID), want);
    // Ringing the group makes the call an outgoing one, even though Bob opened the room.
    EXPECT_EQ(GroupCallInternals::Call(*e_)->out, !rang);
    // Ends the stay, so that the next age starts outside a call; Bob's next ring then refreshes
    // the record.
    GroupCallInternals::LeaveCall(*e_);
    (void)Gets(kBobID);
  }
}

TEST_F(GroupCallsTest, LeavingAloneEndsTheCallForEverybody) {
  const std::string room = StartJoined();
  (void)Gets(kBobID);
  Advance(65'000);
  e_->LeaveGroupCall();
  const auto rows = Rows(kBobID);
  ASSERT_EQ(rows.size(), 1u);
  // Unlike a ring, whose row carries Now() + kRingFreshMs, the end carries no deadline.
  EXPECT_EQ(rows[0].Until, 0);
  const auto got = Gets(kBobID);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].GCall->Op, "end");
  EXPECT_EQ(got[0].GCall->Room, room);
  EXPECT_FALSE(e_->ActiveGroupCall(g_).second);
  EXPECT_FALSE(e_->InGroupCall().second);
  // The line: 1:05, one participant; the log: placed, nobody came.
  const auto lines = EngineInternals::Messages(*e_, "g" + g_);
  ASSERT_FALSE(lines.empty());
  // 65,000 ms are 65 s, shown as 1 minute and "05": the seconds are padded to two digits.
  EXPECT_EQ(lines.back().SysK, GroupCallLine("audio", 65, 1));
  EXPECT_EQ(lines.back().SysK->p.at("sec"), "05");
  const auto log = EngineInternals::CallEntries(*e_);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Res, "noanswer");
  EXPECT_TRUE(log[0].Out);
}

TEST_F(GroupCallsTest, LeavingBeforeTheRoomJoinLeavesNoTrace) {
  From(kBobID, Ring(kRoomA));
  ASSERT_TRUE(e_->JoinGroupCall(g_));
  (void)Gets(kBobID);
  const size_t lines = EngineInternals::Messages(*e_, "g" + g_).size();
  // GroupCallJoined never ran, so this device was never in the room: there is no stay to write
  // down and nothing to end for Bob, whose record stays.
  e_->LeaveGroupCall();
  EXPECT_TRUE(Gets(kBobID).empty());
  EXPECT_EQ(EngineInternals::Messages(*e_, "g" + g_).size(), lines);
  EXPECT_TRUE(EngineInternals::CallEntries(*e_).empty());
  EXPECT_TRUE(e_->ActiveGroupCall(g_).second);
}

TEST_F(GroupCallsTest, TwoStaysInOneRoomAreLoggedAsOneAnsweredCall) {
  From(kBobID, Ring(kRoomA));
  ASSERT_TRUE(e_->JoinGroupCall(g_));
  // The log entry dates from the first room join, one second after JoinGroupCall, not from the
  // ring.
  const int64_t first = Now() + 1'000;
  Advance(1'000);
  ASSERT_TRUE(e_->GroupCallJoined(1, {2}));
  Advance(10'400);
  e_->LeaveGroupCall();  // Bob stays: no end, the record stays
  EXPECT_TRUE(e_->ActiveGroupCall(g_).second);
  ASSERT_TRUE(e_->JoinGroupCall(g_));
  ASSERT_TRUE(e_->GroupCallJoined(1, {2, 3}));
  Advance(5'000);
  ASSERT_TRUE(e_->GroupCallPeers({3}));
  Advance(2'000);
  ASSERT_TRUE(e_->GroupCallPeers({}));
  Advance(30'000);
  e_->LeaveGroupCall();
  const auto log = EngineInternals::CallEntries(*e_);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Res, "answered");
  // Only time with company counts: 10,400 ms in the first stay give 10, and 5,000 + 2,000 ms in
  // the second give 7. The 30 s alone are left out.
  EXPECT_EQ(log[0].Dur, 10 + 7);
  EXPECT_EQ(log[0].At, first);
  EXPECT_FALSE(log[0].Out);
  // The line covers the second stay only, time alone included: 5 + 2 + 30 = 37 s. Its three
  // participants are this device and both peers, although they had left by the end.
  EXPECT_EQ(EngineInternals::Messages(*e_, "g" + g_).back().SysK, GroupCallLine("audio", 37, 3));
}

TEST_F(GroupCallsTest, AJoinedCallNobodyCameToIsMissed) {
  From(kBobID, Ring(kRoomA));
  ASSERT_TRUE(e_->JoinGroupCall(g_));
  ASSERT_TRUE(e_->GroupCallJoined(1, {}));  // rung already: no ring again
  e_->LeaveGroupCall();
  const auto log = EngineInternals::CallEntries(*e_);
  ASSERT_EQ(log.size(), 1u);
  // An unanswered call is "missed" when somebody else rang and "noanswer" when this device did.
  EXPECT_EQ(log[0].Res, "missed");
  EXPECT_FALSE(log[0].Out);
}

TEST_F(GroupCallsTest, RemovedDuringACallTheCallIsLeftAndItsKeysWiped) {
  const std::string room = StartJoined();
  ASSERT_TRUE(e_->GroupCallKeys().second);
  // Only the account leaves the group here; the engine's call and keys stay until LeaveCall. This
  // device is alone in the room, which would otherwise send the members an "end".
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { ASSERT_TRUE(core::LeaveGroup(a, g_, clock_.Now())); });
  (void)Gets(kBobID);
  GroupCallInternals::LeaveCall(*e_);
  EXPECT_FALSE(e_->InGroupCall().second);
  EXPECT_FALSE(e_->GroupCallKeys().second);
  // Left: a line in the chat, no log entry and no end to the members.
  EXPECT_TRUE(EngineInternals::CallEntries(*e_).empty());
  EXPECT_TRUE(Gets(kBobID).empty());
  EXPECT_EQ(EngineInternals::Messages(*e_, "g" + g_).back().SysK->k, "sys.gcall.done");
}

// Leaving a group ends this device's part in that group's call, and only
// in that one: leaving another group keeps the call.
TEST_F(GroupCallsTest, LeavingTheGroupOfTheCallLeavesTheCall) {
  std::string other;
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
    auto g = core::CreateGroup(a, "Другая", std::vector<std::shared_ptr<core::Contact>>{a.ContactByID(kBobID)},
                               clock_.Now());
    ASSERT_TRUE(g) << g.error().Message();
    other = (*g)->ID;
    // Bob's account is given the same group directly, without a body from the engine.
    ASSERT_TRUE(core::applyGroup(bob_, core::myDH(a), **g));
  });
  const std::string room = StartJoined({2});
  ASSERT_TRUE(e_->GroupCallKeys().second);
  (void)Gets(kBobID);
  (void)Gets(kCarolID);

  ASSERT_TRUE(e_->LeaveGroup(other));
  // Leaving a group has to compare it with the group of the call before it touches the call or its
  // keys.
  EXPECT_EQ(e_->InGroupCall(), std::make_pair(g_, true));
  EXPECT_TRUE(e_->GroupCallKeys().second);
  (void)Gets(kBobID);

  ASSERT_TRUE(e_->LeaveGroup(g_));
  EXPECT_FALSE(e_->InGroupCall().second);
  EXPECT_FALSE(e_->GroupCallKeys().second);
  // The members hear of the leave, not of an end of the call.
  for (const std::string who : {kBobID, kCarolID}) EXPECT_EQ(Kinds(who), std::vector<std::string>{"gleave"}) << who;
  const auto lines = EngineInternals::Messages(*e_, "g" + g_);
  // Guards the index below: with fewer than two lines, size() - 2 would wrap around.
  ASSERT_GE(lines.size(), 2u);
  // The group's line comes before the call's: the call is closed after the group has been left, as
  // in the test above, and so sends no "end".
  EXPECT_EQ(lines[lines.size() - 2].SysK->k, "sys.grp.left.me");
  EXPECT_EQ(lines.back().SysK->k, "sys.gcall.done");
}

}  // namespace
}  // namespace zelvo::engine
