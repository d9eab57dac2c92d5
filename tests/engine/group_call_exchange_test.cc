// Group calls between running engines on the relay server: Alice, Bob and
// Carol in one group, Bob with a linked desktop. A start rings the others,
// joins bind each KID to its member by the members' claims and every bound
// peer holds the current key of every other; a member who leaves draws a
// new key for those who stay; an end from any member removes the call; of
// Bob's phone and desktop in one room the later join keeps the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "core/groups/groupacc.h"
#include "engine/pair_world.h"

namespace zelvo::engine {
namespace {

using testing::kBobAtAlice;
using testing::RecordingHost;
using testing::Running;
using testing::WaitUntil;

// The group-call events one engine's host received, kept across looks.
class Events {
 public:
  explicit Events(RecordingHost& host) : host_(host) {}
  bool Has(const std::string& op, const std::string& room) {
    for (GroupCallEvent& ev : host_.TakeGroupCalls()) all_.push_back(std::move(ev));
    return std::any_of(all_.begin(), all_.end(),
                       [&](const GroupCallEvent& ev) { return ev.Op == op && ev.Room == room; });
  }

 private:
  RecordingHost& host_;
  std::vector<GroupCallEvent> all_;
};

class GroupCallExchangeTest : public testing::PairWorld {
 protected:
  void SetUp() override {
    PairWorld::SetUp();
    AddCarol();
    LinkBobDesk();
    g_ = MakeGroup("Созвон");
  }

  // A group of Alice's with Bob and Carol, held by every device; gives its
  // ID.
  std::string MakeGroup(const std::string& name) {
    core::GroupState state;
    Bytes alice_dh;
    EngineInternals::With(*alice_, [&](core::Account& a, State&, Prefs&) {
      auto made = core::CreateGroup(
          a, name,
          std::vector<std::shared_ptr<core::Contact>>{a.ContactByID(kBobAtAlice), a.ContactByID(kCarolAtAlice)},
          clock_.Now());
      ASSERT_TRUE(made) << made.error().Message();
      state = **made;
      alice_dh = core::myDH(a);
    });
    for (Engine* e : {bob_.get(), carol_.get(), bob_desk_.get()}) {
      EngineInternals::With(*e, [&](core::Account& acc, State&, Prefs&) {
        EXPECT_TRUE(core::applyGroup(acc, alice_dh, state));
      });
    }
    for (Engine* e : {alice_.get(), bob_.get(), carol_.get(), bob_desk_.get()}) {
      EXPECT_TRUE(EngineInternals::SaveAcc(*e));
    }
    return state.ID;
  }

  // Whether `at` holds `kid`'s key exactly as `from` currently sends it.
  static bool Holds(Engine& at, int64_t kid, Engine& from) {
    auto [sent, sending] = from.GroupCallKeys();
    auto [got, in_call] = at.GroupCallKeys();
    if (!sending || !in_call || sent.KID != kid) return false;
    for (const CallKey& k : got.Recv) {
      if (k.KID == kid) return k.Ver == sent.Send.Ver && ToBytes(k.Key.view()) == ToBytes(sent.Send.Key.view());
    }
    return false;
  }
  static int64_t Ver(Engine& e) { return e.GroupCallKeys().first.Send.Ver; }
  static std::vector<int64_t> RecvKids(Engine& e) {
    std::vector<int64_t> kids;
    for (const CallKey& k : e.GroupCallKeys().first.Recv) kids.push_back(k.KID);
    return kids;
  }
  bool Known(Engine& e) { return e.ActiveGroupCall(g_).second; }

  std::string g_;
};

TEST_F(GroupCallExchangeTest, StartRingsJoinsShareKeysALeaverForcesANewKeyAndAnyMemberEnds) {
  Running a(*alice_);
  Running b(*bob_);
  Running c(*carol_);
  Running d(*bob_desk_);
  Events at_bob(bob_host_), at_carol(carol_host_), at_desk(bob_desk_host_), at_alice(host_);

  Result<std::string> room = alice_->StartGroupCall(g_, "video");
  ASSERT_TRUE(room) << room.error().Message();
  // Every other device of every member rings.
  ASSERT_TRUE(WaitUntil(
      [&] { return at_bob.Has("ring", *room) && at_carol.Has("ring", *room) && at_desk.Has("ring", *room); }));
  for (Engine* e : {bob_.get(), carol_.get(), bob_desk_.get()}) {
    EXPECT_EQ(e->ActiveGroupCall(g_), std::pair(GroupCallInfo{*room, "video"}, true));
  }

  // Each call page joins the room and reports the peers it sees; each KID
  // is bound through its member's join claim, as no seat tags came.
  ASSERT_TRUE(alice_->GroupCallJoined(1, {}));
  auto joined = bob_->JoinGroupCall(g_);
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, std::pair(*room, std::string("video")));
  ASSERT_TRUE(bob_->GroupCallJoined(2, {1}));
  ASSERT_TRUE(carol_->JoinGroupCall(g_));
  ASSERT_TRUE(carol_->GroupCallJoined(3, {1, 2}));
  ASSERT_TRUE(alice_->GroupCallPeers({2, 3}));
  ASSERT_TRUE(bob_->GroupCallPeers({1, 3}));
  struct Member {
    Engine* e;
    int64_t kid;
  };
  const Member members[] = {{alice_.get(), 1}, {bob_.get(), 2}, {carol_.get(), 3}};
  auto all_hold = [&](std::initializer_list<Member> in) {
    for (const Member& x : in) {
      for (const Member& y : in) {
        if (x.e != y.e && !Holds(*x.e, y.kid, *y.e)) return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(WaitUntil([&] { return all_hold({members[0], members[1], members[2]}); }));
  EXPECT_EQ(RecvKids(*alice_), (std::vector<int64_t>{2, 3}));
  std::vector<int64_t> named;
  for (const auto& [kid, name] : alice_->GroupCallNames()) named.push_back(kid);
  EXPECT_EQ(named, (std::vector<int64_t>{2, 3}));
  // Bob's desktop was never in the call.
  EXPECT_FALSE(bob_desk_->InGroupCall().second);

  // The same peers in another order draw no key.
  const int64_t before = Ver(*alice_);
  ASSERT_TRUE(alice_->GroupCallPeers({3, 2}));
  EXPECT_EQ(Ver(*alice_), before);

  // Carol leaves: Alice and Bob each draw the next version once, and each
  // holds the other's; nobody keeps a key for Carol's KID.
  carol_->LeaveGroupCall();
  EXPECT_FALSE(carol_->InGroupCall().second);
  const int64_t bob_before = Ver(*bob_);
  ASSERT_TRUE(alice_->GroupCallPeers({2}));
  ASSERT_TRUE(bob_->GroupCallPeers({1}));
  EXPECT_EQ(Ver(*alice_), before + 1);
  EXPECT_EQ(Ver(*bob_), bob_before + 1);
  ASSERT_TRUE(WaitUntil([&] { return all_hold({members[0], members[1]}); }));
  EXPECT_EQ(RecvKids(*alice_), std::vector<int64_t>{2});
  EXPECT_EQ(RecvKids(*bob_), std::vector<int64_t>{1});
  // Carol's leaving ended nothing: the call goes on for all.
  for (Engine* e : {alice_.get(), bob_.get(), carol_.get(), bob_desk_.get()}) EXPECT_TRUE(Known(*e));

  // Alice leaves; Bob, alone now, leaves too and ends the call for every
  // device of every member, Alice's included.
  alice_->LeaveGroupCall();
  ASSERT_TRUE(bob_->GroupCallPeers({}));
  bob_->LeaveGroupCall();
  EXPECT_FALSE(Known(*bob_));
  ASSERT_TRUE(WaitUntil([&] {
    return at_alice.Has("end", *room) && at_carol.Has("end", *room) && at_desk.Has("end", *room);
  }));
  for (Engine* e : {alice_.get(), carol_.get(), bob_desk_.get()}) EXPECT_FALSE(Known(*e));
}

TEST_F(GroupCallExchangeTest, PhoneAndDesktopInOneRoomTheLaterJoinKeepsTheCall) {
  Running a(*alice_);
  Running b(*bob_);
  Running d(*bob_desk_);
  Events at_phone(bob_host_), at_desk(bob_desk_host_);

  Result<std::string> room = alice_->StartGroupCall(g_, "audio");
  ASSERT_TRUE(room) << room.error().Message();
  ASSERT_TRUE(alice_->GroupCallJoined(1, {}));
  ASSERT_TRUE(WaitUntil([&] { return at_phone.Has("ring", *room) && at_desk.Has("ring", *room); }));
  ASSERT_TRUE(bob_->JoinGroupCall(g_));
  ASSERT_TRUE(bob_->GroupCallJoined(2, {1}));
  ASSERT_TRUE(alice_->GroupCallPeers({2}));
  ASSERT_TRUE(WaitUntil([&] { return Holds(*alice_, 2, *bob_) && Holds(*bob_, 1, *alice_); }));

  // The desktop joins a second later. While its page has not joined the
  // room the phone only hears of it and keeps the call.
  clock_.Set(clock_.Now().count() + 1'000);
  auto joined = bob_desk_->JoinGroupCall(g_);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->first, *room);
  ASSERT_TRUE(WaitUntil([&] { return at_phone.Has("joining", *room); }));
  EXPECT_EQ(bob_->InGroupCall(), std::pair(g_, true));

  // Its page joins: the phone leaves the call to it, and Alice, seeing the
  // desktop's KID in place of the phone's, binds it to Bob and hands the
  // desktop her next key.
  ASSERT_TRUE(bob_desk_->GroupCallJoined(4, {1, 2}));
  ASSERT_TRUE(WaitUntil([&] { return at_phone.Has("elsewhere", *room); }));
  EXPECT_FALSE(bob_->InGroupCall().second);
  EXPECT_TRUE(Known(*bob_));
  const int64_t before = Ver(*alice_);
  ASSERT_TRUE(alice_->GroupCallPeers({4}));
  EXPECT_EQ(Ver(*alice_), before + 1);
  ASSERT_TRUE(bob_desk_->GroupCallPeers({1}));
  ASSERT_TRUE(WaitUntil([&] { return Holds(*bob_desk_, 1, *alice_) && Holds(*alice_, 4, *bob_desk_); }));
  EXPECT_EQ(RecvKids(*alice_), std::vector<int64_t>{4});
  EXPECT_EQ(bob_desk_->InGroupCall(), std::pair(g_, true));
}

// Carol's engine is off while the ring waits in her mailbox; when it comes
// up the ring is as old as the clock has moved since it was sent.
TEST_F(GroupCallExchangeTest, ARingRingsUpTo45SecondsOldAndIsOnlyRecordedAfter) {
  struct Case {
    int64_t age;
    bool rings;
  };
  const Case cases[] = {{45'000, true}, {45'001, false}};
  ASSERT_TRUE(EngineInternals::EnsureBox(*carol_));  // her mailbox takes bodies while she is off
  Running a(*alice_);
  Events at_carol(carol_host_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    const std::string g = MakeGroup("Созвон " + std::to_string(c.age));
    Result<std::string> room = alice_->StartGroupCall(g, "audio");
    ASSERT_TRUE(room) << room.error().Message();
    ASSERT_TRUE(WaitUntil([&] {
      const auto rows = EngineInternals::Outbox(*alice_);
      return std::none_of(rows.begin(), rows.end(), [](const Outgoing& r) { return r.Contact == kCarolAtAlice; });
    }));
    clock_.Set(clock_.Now().count() + c.age);
    {
      Running carol(*carol_);
      // The chat's change comes after the ring's event, when there is one.
      ASSERT_TRUE(WaitUntil([&] {
        const auto changed = carol_host_.Changes();
        return std::find(changed.begin(), changed.end(), "g" + g) != changed.end();
      }));
      EXPECT_EQ(carol_->ActiveGroupCall(g).first.Room, *room);
      EXPECT_EQ(at_carol.Has("ring", *room), c.rings);
      ASSERT_TRUE(carol.Stop());
    }
    alice_->LeaveGroupCall();
  }
}

}  // namespace
}  // namespace zelvo::engine
