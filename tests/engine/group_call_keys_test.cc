// The media keys and seats of Alice's group call: which member each peer
// KID is bound to, when a new send key is drawn and who receives it, and
// what the calls hub is handed.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "core/errors.h"
#include "engine/errors.h"
#include "engine/group_call_world.h"

namespace zelvo::engine {
namespace {

using testing::GroupCallWorld;
using testing::kBobID;
using testing::kCarolID;

// Checks that a call failed with exactly the error `want`. The first assertion is fatal because
// error() is read next and only a failed status has one. It returns from this helper alone, so the
// calling test goes on after a failure here.
void Refused(const Status& s, const Error& want) {
  ASSERT_FALSE(s) << "succeeded, want " << want.Message();
  EXPECT_TRUE(s.error().Is(want)) << s.error().Message();
}

// The tests compare what was sent or reported since the last look, so each one empties Bob's and
// Carol's mail and the host's events with Drain just before the step it is about.
class GroupCallKeysTest : public GroupCallWorld {
 public:
  // How Carol, a key holder, leaves Alice's call: her removal reaches the
  // roster step, the call page reports the peers, or Alice removes her.
  enum class Gone { kRoster, kPeers, kRemoved };
  // Binds KID 2 to Bob and KID 3 to Carol, takes Carol out of the group in the way `how` names,
  // and expects one result for all three ways: the key version goes up by exactly one, Bob alone
  // receives it, and KID 3 is no longer bound.
  void HolderLeft(Gone how) {
    const std::string room = StartJoined({2, 3});
    From(kBobID, Join(room, 2));
    From(kCarolID, Join(room, 3));
    ASSERT_EQ(GroupCallInternals::Call(*e_)->bound.size(), 2u);
    // Without this the keys and events caused by the two joins would be counted with those of
    // Carol's leaving.
    Drain();
    const int64_t ver = GroupCallInternals::Call(*e_)->ver;
    if (how == Gone::kRemoved) {
      ASSERT_TRUE(e_->RemoveMember(g_, Hex(carolDH_)));
    } else {
      // The member list is edited directly, behind the engine's back, so nothing reacts until the
      // roster step or the peer report below. RemoveMember above gets no such second step and has
      // to change the key by itself.
      EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
        std::erase_if(core::Group(a, g_)->Members, [&](const core::Member& m) { return m.DH == carolDH_; });
      });
    }
    if (how == Gone::kRoster) {
      GroupCallInternals::Roster(*e_, g_);
    } else if (how == Gone::kPeers) {
      // These are the peers the call already has, only reordered. The new key can therefore come
      // only from Carol's missing membership, not from a changed peer set.
      ASSERT_TRUE(e_->GroupCallPeers({3, 2}));
    }
    EXPECT_EQ(GroupCallInternals::Call(*e_)->ver, ver + 1);
    EXPECT_EQ(KeyVersions(kBobID), std::vector<int64_t>{ver + 1});
    EXPECT_TRUE(KeyVersions(kCarolID).empty());
    EXPECT_EQ(GroupCallInternals::Call(*e_)->bound, (std::map<int64_t, std::string>{{2, kBobID}}));
    EXPECT_EQ(Ops(), (std::vector<std::string>{"keys", "names"}));
  }

 protected:
  // The versions of the key bodies `who` got since the last look.
  std::vector<int64_t> KeyVersions(const std::string& who) {
    // Gets hands over bodies of every kind and this keeps only the key versions, so a test that
    // also wants the other bodies must call Gets itself instead.
    std::vector<int64_t> vers;
    for (const core::Body& b : Gets(who)) {
      if (b.T == "gkey") vers.push_back(b.GCall->Ver);
    }
    return vers;
  }
  void Drain() {
    (void)Gets(kBobID);
    (void)Gets(kCarolID);
    (void)host_.TakeGroupCalls();
  }
};

// Follows the version through the reports: 1 at the start, 2 once KID 2 appears, still 2 for the
// repeat {2, 2}, 3 once KID 3 joins, and still 3 for the reorder.
TEST_F(GroupCallKeysTest, OnlyAChangedPeerSetDrawsTheNextKeyOnce) {
  const std::string room = StartJoined();
  const std::string sb(32, 'b'), sc(32, 'c');
  From(kBobID, Join(room, 2, sb));
  Drain();
  // The seat tag and Bob's claim are both in place before the peers are reported, so KID 2 has an
  // owner by the time the new key is drawn and it can be sent to him at once.
  e_->GroupCallSeats({{2, BobTag(room, sb)}});
  ASSERT_TRUE(e_->GroupCallPeers({2}));
  EXPECT_EQ(KeyVersions(kBobID), std::vector<int64_t>{2});
  EXPECT_EQ(Ops(), (std::vector<std::string>{"keys", "names"}));
  EXPECT_EQ(GroupCallInternals::Call(*e_)->bound, (std::map<int64_t, std::string>{{2, kBobID}}));

  // A repeat or reorder draws nothing and sends nothing.
  ASSERT_TRUE(e_->GroupCallPeers({2, 2}));
  EXPECT_TRUE(KeyVersions(kBobID).empty());
  EXPECT_EQ(GroupCallInternals::Call(*e_)->ver, 2);

  From(kCarolID, Join(room, 3, sc));
  Drain();
  e_->GroupCallSeats({{2, BobTag(room, sb)}, {3, CarolTag(room, sc)}});
  ASSERT_TRUE(e_->GroupCallPeers({3, 2}));
  EXPECT_EQ(KeyVersions(kBobID), std::vector<int64_t>{3});
  EXPECT_EQ(KeyVersions(kCarolID), std::vector<int64_t>{3});
  ASSERT_TRUE(e_->GroupCallPeers({2, 3}));
  EXPECT_TRUE(KeyVersions(kBobID).empty());
  EXPECT_EQ(GroupCallInternals::Call(*e_)->ver, 3);
  EXPECT_EQ(GroupCallInternals::Call(*e_)->most, 3);
}

// Carol, bound to KID 3, leaves the group; the group change or the next
// peer report (with the same peers) draws a new key for Bob alone.
TEST_F(GroupCallKeysTest, AHolderWhoLeftForcesANewKeyAtTheGroupChange) { HolderLeft(Gone::kRoster); }
TEST_F(GroupCallKeysTest, AHolderWhoLeftForcesANewKeyAtTheNextReport) { HolderLeft(Gone::kPeers); }
TEST_F(GroupCallKeysTest, AHolderRemovedByThisAdminForcesANewKeyAtOnce) { HolderLeft(Gone::kRemoved); }

// KID 2 passes from Bob to Carol while both are in the group. A change of holder alone draws no
// key: the version stays 1 and Carol is sent that same version, unlike in HolderLeft, where the
// old holder is no longer a member.
TEST_F(GroupCallKeysTest, ANewHolderWhileTheOldOneIsStillAMemberGetsTheCurrentKey) {
  const std::string room = StartJoined({2});
  const std::string sb(32, 'b'), sc(32, 'c');
  e_->GroupCallSeats({{2, BobTag(room, sb)}});
  From(kBobID, Join(room, 2, sb));
  Drain();
  // From here the tag for KID 2 matches Carol's seat, so Bob's earlier claim no longer fits it.
  e_->GroupCallSeats({{2, CarolTag(room, sc)}});
  From(kCarolID, Join(room, 2, sc));
  EXPECT_EQ(GroupCallInternals::Call(*e_)->ver, 1);
  EXPECT_EQ(KeyVersions(kCarolID), std::vector<int64_t>{1});
  EXPECT_TRUE(KeyVersions(kBobID).empty());
  EXPECT_EQ(GroupCallInternals::Call(*e_)->bound, (std::map<int64_t, std::string>{{2, kCarolID}}));
}

TEST_F(GroupCallKeysTest, TheHubGetsFreshCopiesOfBoundKeysOnly) {
  const std::string room = StartJoined({2, 3});
  // Bob's key comes before his claim; Carol sends one for Bob's KID and one
  // for a KID nobody claimed.
  From(kBobID, Key(room, 2, 1, 0x22));
  // Version 5 is higher than Bob's 1, so this key would win if versions alone decided. It must not
  // reach the hub, because Carol does not own KID 2.
  From(kCarolID, Key(room, 2, 5, 0x66));
  From(kCarolID, Key(room, 3, 1, 0x33));
  EXPECT_TRUE(e_->GroupCallKeys().first.Recv.empty());
  Drain();
  From(kBobID, Join(room, 2));
  EXPECT_EQ(Ops(), (std::vector<std::string>{"keys", "names"}));
  auto [one, ok] = e_->GroupCallKeys();
  ASSERT_TRUE(ok);
  EXPECT_EQ(one.Room, room);
  EXPECT_EQ(one.KID, 1);
  ASSERT_EQ(one.Recv.size(), 1u);
  EXPECT_EQ(one.Recv[0].KID, 2);
  EXPECT_EQ(one.Recv[0].Ver, 1);
  EXPECT_EQ(ToBytes(one.Recv[0].Key.view()), Bytes(32, 0x22));
  // Three keys came early, for KIDs 2, 2 and 3. Two entries remain after Bob's claim put his key
  // to use.
  EXPECT_EQ(GroupCallInternals::Call(*e_)->early, (std::vector<int64_t>{2, 3}));

  auto [two, ok2] = e_->GroupCallKeys();
  ASSERT_TRUE(ok2);
  // Each call must return its own buffers, since a caller may wipe its copy after use, as is done
  // below, and the engine still needs the key.
  EXPECT_NE(one.Recv[0].Key.view().data(), two.Recv[0].Key.view().data());
  EXPECT_NE(one.Send.Key.view().data(), two.Send.Key.view().data());
  EXPECT_EQ(ToBytes(one.Send.Key.view()), ToBytes(two.Send.Key.view()));
  one.Recv[0].Key.Wipe();
  EXPECT_EQ(ToBytes(e_->GroupCallKeys().first.Recv[0].Key.view()), Bytes(32, 0x22));

  // Equal or lower versions change nothing; a higher one replaces the key.
  for (const int64_t ver : {int64_t{1}, int64_t{0}}) From(kBobID, Key(room, 2, ver, 0x44));
  EXPECT_TRUE(Ops().empty());
  EXPECT_EQ(ToBytes(e_->GroupCallKeys().first.Recv[0].Key.view()), Bytes(32, 0x22));
  From(kBobID, Key(room, 2, 2, 0x44));
  EXPECT_EQ(Ops(), (std::vector<std::string>{"keys", "names"}));
  EXPECT_EQ(ToBytes(e_->GroupCallKeys().first.Recv[0].Key.view()), Bytes(32, 0x44));
  EXPECT_EQ(e_->GroupCallNames().size(), 1u);
  EXPECT_TRUE(e_->GroupCallNames().contains(2));
}

TEST_F(GroupCallKeysTest, TheSixtyFifthEarlyKeyPushesOutTheOldest) {
  const std::string room = StartJoined({2});
  // KIDs 100 to 164 make 65 keys, none of them claimed. The first one, 100, drops out, which
  // leaves 101 to 164.
  for (int64_t kid = 100; kid < 165; ++kid) From(kBobID, Key(room, kid, 1, 0x11));
  const auto early = GroupCallInternals::Call(*e_)->early;
  ASSERT_EQ(early.size(), kEarlyMax);
  EXPECT_EQ(early.front(), 101);
  EXPECT_EQ(early.back(), 164);
  // Keys for another room are not held at all.
  From(kBobID, Key(std::string(32, '9'), 7, 1, 0x11));
  // Had the other room's key been held, its KID 7 would now be last.
  EXPECT_EQ(GroupCallInternals::Call(*e_)->early.back(), 164);
}

TEST_F(GroupCallKeysTest, ReportsOutsideACallOrWithBadKIDsAreRefused) {
  Refused(e_->GroupCallPeers({2}), ErrGcallEnded());
  Refused(e_->GroupCallJoined(1, {}), ErrGcallEnded());
  EXPECT_FALSE(e_->GroupCallKeys().second);
  EXPECT_TRUE(e_->GroupCallNames().empty());
  ASSERT_TRUE(e_->StartGroupCall(g_, "audio"));
  Refused(e_->GroupCallPeers({2}), ErrGcallEnded());  // before the room join
  // The two values lie just outside the accepted range of 1 to 65535; its upper end is accepted
  // below. A refused join leaves the call usable, so the later valid one succeeds.
  for (const int64_t kid : {int64_t{0}, int64_t{65'536}}) Refused(e_->GroupCallJoined(kid, {2}), core::ErrBadCall());
  EXPECT_FALSE(e_->GroupCallKeys().second);
  EXPECT_TRUE(e_->GroupCallJoined(65'535, {2}));
}

TEST_F(GroupCallKeysTest, TagVersionFollowsTheMembersLevels) {
  EXPECT_EQ(e_->GroupSeatTag(), "");
  EXPECT_EQ(e_->NewGroupSeat(), "");
  e_->GroupCallSeats({{2, "x"}});  // ignored: no call
  struct Case {
    int64_t bob, carol;
    bool v1;
  };
  // One member below level 6 is enough for version 1: 5/7 and 0/7 give it, while 6/6 and 7/7 give
  // version 2.
  for (const Case& c : {Case{7, 7, false}, Case{5, 7, true}, Case{0, 7, true}, Case{6, 6, false}}) {
    SCOPED_TRACE(::testing::Message() << c.bob << "/" << c.carol);
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
      a.ContactByID(kBobID)->PeerLv = c.bob;
      a.ContactByID(kCarolID)->PeerLv = c.carol;
    });
    auto room = e_->StartGroupCall(g_, "audio");
    ASSERT_TRUE(room);
    const std::string tag = e_->GroupSeatTag();
    const std::string seat = GroupCallInternals::Call(*e_)->seat;
    EXPECT_EQ(tag, c.v1 ? core::SeatTag(*room, aliceDH_) : core::SeatTagV2(*room, aliceDH_, seat));
    const std::string next = e_->NewGroupSeat();
    // A version-1 tag is made from the room and Alice's key alone, so a new seat leaves it
    // unchanged; a version-2 tag also covers the seat and must differ.
    EXPECT_EQ(next == tag, c.v1);
    Drain();
    ASSERT_TRUE(e_->GroupCallJoined(1, {}));
    // Tells a missing join claim apart from one that carries no seat.
    std::string claimed = "none";
    for (const core::Body& b : Gets(kBobID)) {
      if (b.T == "gjoin") claimed = b.GCall->Seat;
    }
    // The seat is read from the call again because NewGroupSeat has replaced the one saved above.
    EXPECT_EQ(claimed, c.v1 ? "" : GroupCallInternals::Call(*e_)->seat);
    e_->LeaveGroupCall();
    // The next case starts a call in the same group, so this one must be gone first.
    ASSERT_FALSE(e_->ActiveGroupCall(g_).second);
  }
}

TEST_F(GroupCallKeysTest, AKIDHasAnOwnerOnlyByOneMatchingMemberClaim) {
  const std::string sb(32, 'b'), sc(32, 'c');
  struct Claim {
    std::string who, seat;
  };
  struct Case {
    const char* name;
    bool tags;  // report the tag below for KID 2
    std::string tagOf;  // "bob", "bob1" (version 1), "carol", "other"
    std::vector<Claim> claims;
    std::string owner;
    bool bobLeft = false;
  };
  const std::vector<Case> cases = {
      {"one claim, no tags", false, "", {{kBobID, sb}}, kBobID},
      {"two claims, no tags", false, "", {{kBobID, sb}, {kCarolID, sc}}, ""},
      {"the tag picks one of two", true, "bob", {{kBobID, sb}, {kCarolID, sc}}, kBobID},
      {"a false claim", true, "bob", {{kCarolID, sc}}, ""},
      {"neither matches", true, "other", {{kBobID, sb}, {kCarolID, sc}}, ""},
      {"a version-1 claim", true, "bob1", {{kBobID, ""}}, kBobID},
      {"a member who left", false, "", {{kBobID, sb}}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes the previous case's ring too old to count as fresh when the new room's ring arrives.
    Advance(kRingFreshMs + 1);
    const std::string room = core::NewRoom();
    From(kCarolID, Ring(room));
    ASSERT_TRUE(e_->JoinGroupCall(g_));
    if (c.tags) {
      std::string tag = "00000000000000000000000000000000";
      if (c.tagOf == "bob") tag = BobTag(room, sb);
      if (c.tagOf == "bob1") tag = core::SeatTag(room, bobDH_);
      e_->GroupCallSeats({{2, tag}});
    }
    // Bob is removed before his claim is delivered, so the claim comes from a contact who is not a
    // member.
    if (c.bobLeft) {
      EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
        std::erase_if(core::Group(a, g_)->Members, [&](const core::Member& m) { return m.DH == bobDH_; });
      });
    }
    ASSERT_TRUE(e_->GroupCallJoined(1, {2}));
    // In the case of two claims without tags, Bob's claim would be enough on its own, so Carol's,
    // arriving second, has to leave KID 2 without an owner.
    for (const Claim& cl : c.claims) From(cl.who, Join(room, 2, cl.seat));
    const auto bound = GroupCallInternals::Call(*e_)->bound;
    EXPECT_EQ(bound.contains(2) ? bound.at(2) : "", c.owner);
    GroupCallInternals::LeaveCall(*e_);
  }
}

}  // namespace
}  // namespace zelvo::engine
