// The account's groups: three accounts create a group and exchange its
// bodies through sealed envelopes, a removed member stops receiving, own
// edits that lose a conflict are rebased and queued, and every refusal
// leaves the account byte for byte as it was.
#include "core/groups/groupacc.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/groups/grouprules.h"
#include "core/account/open.h"
#include "core/account/seal.h"
#include "core/group_fixture.h"

namespace zelvo::core {
namespace {

using testing::Pass;
using testing::St;
using testing::Stored;
using testing::Three;
using testing::kNow;

// Builds a timer change for group g with a fresh id and the fixed test time. Tests either send it
// through Pass or hand it straight to openGroup, and one case overwrites T to turn it into another
// kind of body.
Body TimerBody(const std::string& g, int64_t timer) {
  Body b;
  b.T = "timer";
  b.ID = NewID();
  b.At = kNow;
  b.G = g;
  b.Timer = timer;
  return b;
}

// Follows one group from version 1 to version 2. Each step relies on the state the previous one
// stored, so the order of the blocks matters.
TEST(GroupAccount, CreatePublishRemoveAndStopReceiving) {
  Three t;
  std::vector<std::shared_ptr<Contact>> members{t.bob_at_alice, t.carol_at_alice};
  auto made = CreateGroup(t.alice, " Friends ", members, UnixMillis(kNow));
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  GroupState* g = *made;
  // Comparing pointers, not values, shows that CreateGroup hands back the account's own stored
  // record rather than a copy.
  ASSERT_EQ(g, Group(t.alice, g->ID));
  EXPECT_EQ(g->Name, "Friends");
  EXPECT_EQ(g->Ver, 1);
  ASSERT_EQ(g->Members.size(), 3u);
  EXPECT_TRUE(IsAdmin(g, myDH(t.alice)));
  EXPECT_EQ(g->Members[1].DH, t.bob.Me->Bundle().DH);
  EXPECT_EQ(t.alice.GroupMeta[g->ID].By, myDH(t.alice));
  EXPECT_FALSE(t.alice.GroupMeta[g->ID].Prev.has_value());
  // Copied by value, so the lookups after UpdateGroup go by id and do not read through g.
  const std::string id = g->ID;

  // Each pair joins the recipient as Alice's contact, which Pass needs for sending, with the
  // account that opens the envelope.
  for (auto [to, at] : {std::pair{t.bob_at_alice.get(), &t.bob}, std::pair{t.carol_at_alice.get(), &t.carol}}) {
    Opened o = Pass(t.alice, *to, *at, GroupBody(*g, UnixMillis(kNow)));
    ASSERT_TRUE(o.ok()) << o.error->Message();
    ASSERT_NE(Group(*at, id), nullptr);
    EXPECT_EQ(*Group(*at, id), *g);
    EXPECT_FALSE(at->GroupMeta[id].Prev.has_value());  // new to this account
    EXPECT_FALSE(at->Left.contains(id));
  }
  // Any member sets the timer; the version stays.
  Opened o = Pass(t.bob, *t.carol_at_bob, t.carol, TimerBody(id, 3600));
  ASSERT_TRUE(o.ok()) << o.error->Message();
  EXPECT_EQ(Group(t.carol, id)->Timer, 3600);
  EXPECT_EQ(Group(t.carol, id)->Ver, 1);

  // RemoveMember returns the edited state as a separate value with Ver raised from 1 to 2. Alice's
  // account still holds version 1 until UpdateGroup stores the edit, which is why Prev has version
  // 1 below.
  auto removed = RemoveMember(g, myDH(t.alice), t.carol.Me->Bundle().DH);
  ASSERT_TRUE(removed.has_value());
  auto out = UpdateGroup(t.alice, &*removed);
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  // Carol is no longer in the new state's member list, so sending to the members alone would miss
  // her. Extra names her as someone who must still receive this state to learn of the removal.
  ASSERT_EQ(out->Extra.size(), 1u);
  EXPECT_EQ(out->Extra[0].DH, t.carol.Me->Bundle().DH);
  EXPECT_EQ(t.alice.GroupMeta[id].Prev->Ver, 1);
  Peers p = GroupPeers(t.alice, *Group(t.alice, id));
  // Of the two members left, Alice herself is not listed as a peer, and Bob resolves to the very
  // Contact object she already holds.
  ASSERT_EQ(p.contacts.size(), 1u);
  EXPECT_EQ(p.contacts[0], t.bob_at_alice);
  EXPECT_TRUE(p.members.empty());

  ASSERT_TRUE(Pass(t.alice, *t.carol_at_alice, t.carol, GroupBody(out->State, UnixMillis(kNow))).ok());
  EXPECT_TRUE(t.carol.Left.at(id));  // removed is no error
  // Carol keeps the state that removed her instead of dropping the group; Left is what marks her
  // as out.
  EXPECT_EQ(Group(t.carol, id)->Ver, 2);
  // Carol takes no further traffic of the group, not even from a member.
  std::string before = Stored(t.carol);
  // The sender is Alice, a member and admin in the state Carol holds, so the refusal comes from
  // Carol's own standing and not from the sender's.
  o = Pass(t.alice, *t.carol_at_alice, t.carol, TimerBody(id, 300));
  ASSERT_FALSE(o.ok());
  EXPECT_TRUE(o.error->Is(ErrNotMember())) << o.error->Message();
  EXPECT_EQ(Stored(t.carol), before);
}

TEST(GroupAccount, LeaveAndMemberDeparture) {
  Three t;
  GroupState* g = t.AliceGroup("Trip");
  const std::string id = g->ID;
  ASSERT_TRUE(Pass(t.alice, *t.bob_at_alice, t.bob, GroupBody(*g, UnixMillis(kNow))).ok());

  // LeaveGroup changes only Bob's side and returns the body together with its recipients. The
  // others learn of it when that body is delivered, as happens for Alice below.
  auto leaving = LeaveGroup(t.bob, id, UnixMillis(kNow));
  ASSERT_TRUE(leaving.has_value());
  EXPECT_EQ(leaving->body.T, "gleave");
  EXPECT_EQ(leaving->body.G, id);
  // Bob's contacts in the group: Alice and Carol.
  ASSERT_EQ(leaving->to.size(), 2u);
  EXPECT_TRUE(t.bob.Left.at(id));
  EXPECT_NE(FindMember(Group(t.bob, id), myDH(t.bob)), nullptr);  // own entry stays
  // The record is still stored, yet leaving a second time answers ErrNoGroup, as for a group the
  // account never had.
  EXPECT_TRUE(LeaveGroup(t.bob, id, UnixMillis(kNow)).error().Is(ErrNoGroup()));

  Opened o = Pass(t.bob, *t.alice_at_bob, t.alice, leaving->body);
  ASSERT_TRUE(o.ok()) << o.error->Message();
  const GroupState* now = Group(t.alice, id);
  // A departure takes the member out without raising the version: three members become two while
  // Ver stays 1. It does not count as an admin's edit.
  EXPECT_EQ(now->Ver, 1);
  EXPECT_EQ(now->Members.size(), 2u);
  EXPECT_EQ(FindMember(now, t.bob.Me->Bundle().DH), nullptr);
}

// A left group comes back only with a later Added for this account.
TEST(GroupAccount, LeftGroupTakenBackOnlyByLaterAdd) {
  Three t;
  std::vector<std::shared_ptr<Contact>> members{t.bob_at_alice};
  GroupState* g = *CreateGroup(t.alice, "Club", members, UnixMillis(kNow));
  const std::string id = g->ID;
  Bytes alice = myDH(t.alice), bob = myDH(t.bob);
  // applyGroup takes the sender's key and the state directly, so this test covers the acceptance
  // rules without sealing an envelope.
  ASSERT_TRUE(applyGroup(t.bob, alice, *g));
  ASSERT_TRUE(LeaveGroup(t.bob, id, UnixMillis(kNow)).has_value());

  // The rename is version 2, above the 1 Bob holds, so the version alone would not make it stale.
  // The unchanged Added is what refuses it.
  auto renamed = Rename(g, alice, "Club 2");  // still lists Bob with the same Added
  std::string before = Stored(t.bob);
  auto s = applyGroup(t.bob, alice, *renamed);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrStaleGroup()));
  EXPECT_EQ(Stored(t.bob), before);

  // Versions run 1, 2 for the rename, 3 for the removal and 4 for the new add. Bob sees neither 2
  // nor 3 stored, so applyGroup must accept a jump from 1 to 4. The extra 60 seconds make his new
  // Added later than the old one.
  auto without = RemoveMember(&*renamed, alice, bob);
  auto again = AddMembers(&*without, alice, std::vector<Member>{MemberOf(*t.bob_at_alice, UnixMillis(kNow))},
                          UnixSeconds(kNow / 1000 + 60));
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE(applyGroup(t.bob, alice, *again));
  EXPECT_FALSE(t.bob.Left.contains(id));
  EXPECT_EQ(Group(t.bob, id)->Ver, again->Ver);
}

// Carol, removed, misses Bob's promotion; Bob adds her again. Her old state
// does not list Bob as an admin, yet she must be able to come back.
TEST(GroupAccount, ReaddedByAnAdminPromotedMeanwhile) {
  Three t;
  GroupState* g = t.AliceGroup("Club");
  const std::string id = g->ID;
  Bytes alice = myDH(t.alice), bob = myDH(t.bob), carol = myDH(t.carol);
  ASSERT_TRUE(applyGroup(t.carol, alice, *g));
  auto v2 = RemoveMember(g, alice, carol);
  ASSERT_TRUE(applyGroup(t.carol, alice, *v2));
  ASSERT_TRUE(GroupLeft(t.carol, id));
  // Version 3 is deliberately not applied to Carol. She still holds version 2, where Alice is the
  // admin, when Bob's version 4 arrives.
  auto v3 = SetAdmin(&*v2, alice, bob, true);
  auto v4 = AddMembers(&*v3, bob, std::vector<Member>{MemberOf(*t.carol_at_bob, UnixMillis(kNow))},
                       UnixSeconds(kNow / 1000 + 60));
  ASSERT_TRUE(v4.has_value());

  // Not from a sender the state does not make an admin, nor at the held
  // version.
  GroupState by_member = *v4;
  // Still version 4, and so newer than Carol's 2, but with Alice as sole admin. Only Bob's
  // standing in the offered state is wrong.
  for (Member& m : by_member.Members) m.Admin = m.DH == alice;
  // Here Bob is an admin in the offered state, but its version equals the held 2. A sender unknown
  // as admin to the held state needs a strictly higher version.
  GroupState same_ver = *v4;
  same_ver.Ver = v2->Ver;
  const std::string before = Stored(t.carol);
  EXPECT_TRUE(applyGroup(t.carol, bob, by_member).error().Is(ErrNotAdmin()));
  EXPECT_TRUE(applyGroup(t.carol, bob, same_ver).error().Is(ErrNotAdmin()));
  EXPECT_EQ(Stored(t.carol), before);

  Status took = applyGroup(t.carol, bob, *v4);
  ASSERT_TRUE(took) << took.error().Message();
  EXPECT_FALSE(GroupLeft(t.carol, id));
  EXPECT_EQ(*Group(t.carol, id), *v4);
  EXPECT_EQ(t.carol.GroupMeta[id].By, bob);
  EXPECT_FALSE(t.carol.GroupMeta[id].Prev.has_value());  // shown as being added
  // From here on she follows the group as any member.
  auto v5 = Rename(&*v4, bob, "Club again");
  // Bob is now an admin in the state Carol holds, so version 5 passes without the exception for
  // returning members.
  ASSERT_TRUE(applyGroup(t.carol, bob, *v5));
  EXPECT_EQ(Group(t.carol, id)->Name, "Club again");
}

// Bob added Alice and made her admin; both edit version 4 at once. Bob,
// with the smaller key, wins; Alice's removal of Carol is rebased on top,
// and Carol, still a member of the winner, must get the rebased state.
TEST(GroupAccount, LostEditIsRebasedAndQueuedWithRemovedMembers) {
  // Keys differ between fixtures, so new ones are drawn until Bob's DH key sorts below Alice's;
  // otherwise Alice would win the tie and nothing would be rebased. The reference t is bound only
  // after the loop, as each replacement destroys the earlier fixture.
  auto three = std::make_unique<Three>();
  while (!(myDH(three->bob) < myDH(three->alice))) three = std::make_unique<Three>();
  Three& t = *three;
  Bytes alice = myDH(t.alice), bob = myDH(t.bob), carol = myDH(t.carol);
  std::vector<std::shared_ptr<Contact>> first{t.carol_at_bob};
  GroupState* g = *CreateGroup(t.bob, "Team", first, UnixMillis(kNow));
  const std::string id = g->ID;
  auto v2 = AddMembers(g, bob, std::vector<Member>{MemberOf(*t.alice_at_bob, UnixMillis(kNow))},
                       UnixSeconds(kNow / 1000 + 60));
  auto v3 = SetAdmin(&*v2, bob, alice, true);
  ASSERT_TRUE(v3.has_value());
  // Both versions are stored one after the other because UpdateGroup accepts only the next
  // version: going from 1 straight to 3 would be refused.
  ASSERT_TRUE(UpdateGroup(t.bob, &*v2).has_value());
  ASSERT_TRUE(UpdateGroup(t.bob, &*v3).has_value());
  ASSERT_TRUE(applyGroup(t.alice, bob, *v3));

  // Alice's removal makes version 4 from the shared version 3, and she stores it before Bob's edit
  // reaches her.
  auto mine = RemoveMember(Group(t.alice, id), alice, carol);
  auto out = UpdateGroup(t.alice, &*mine);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->Extra.size(), 1u);
  // Also a version 4 built on version 3, with Carol still listed. Bob's account need not store it,
  // since only Alice's handling is under test.
  auto theirs = Rename(Group(t.bob, id), bob, "Team B");
  Status took = applyGroup(t.alice, bob, *theirs);
  ASSERT_TRUE(took) << took.error().Message();

  const GroupState* now = Group(t.alice, id);
  // Bob's version 4 replaces Alice's version 4, and her removal is redone on top as version 5. His
  // new name and Carol's absence together show that both edits survived.
  EXPECT_EQ(now->Ver, 5);
  EXPECT_EQ(now->Name, "Team B");
  EXPECT_EQ(FindMember(now, carol), nullptr);
  EXPECT_EQ(t.alice.GroupMeta[id].By, alice);
  EXPECT_EQ(*t.alice.GroupMeta[id].Prev, *theirs);
  // TakeRedo empties the queue as it returns it, so a caller gets each rebased state once and has
  // to send it then.
  std::vector<GroupOut> redo = TakeRedo(t.alice);
  ASSERT_EQ(redo.size(), 1u);
  EXPECT_EQ(redo[0].State, *now);
  ASSERT_EQ(redo[0].Extra.size(), 1u);
  EXPECT_EQ(redo[0].Extra[0].DH, carol);
  EXPECT_TRUE(TakeRedo(t.alice).empty());
}

TEST(GroupAccount, NewGroupLimits) {
  Three t;
  std::vector<std::shared_ptr<Contact>> many;
  for (int i = 0; i < 50; ++i) {
    auto c = std::make_shared<Contact>(*t.bob_at_alice);
    // Keys filled with bytes 1 to 50 keep the copies of Bob distinct; a repeated contact would be
    // refused for that instead of for the size.
    c->Peer.DH = Bytes(32, uint8_t(i + 1));
    many.push_back(c);
  }
  Member me = MeMember(t.alice, UnixMillis(kNow));
  // The creator takes one of the 50 places: 49 contacts plus me fit exactly, while all 50 contacts
  // would make 51.
  auto full = NewGroup("Big", std::span(many).first(49), UnixMillis(kNow), me);
  ASSERT_TRUE(full.has_value()) << full.error().Message();
  EXPECT_EQ(full->Members.size(), 50u);
  EXPECT_TRUE(NewGroup("Big", many, UnixMillis(kNow), me).error().Is(ErrGroupFull()));
}

// A stored version at the top of the 64-bit range (a damaged account file)
// has no next version: an update is refused instead of overflowing, whatever
// version the edit carries (the bottom of the range is where an overflow
// would land).
TEST(GroupAccount, UpdateRefusedAfterAStoredVersionAtTheTop) {
  Result<Bytes> file = ReadFile("tests/data/account-group-ver-at-int64-max.json");
  ASSERT_TRUE(file) << file.error().Message();
  for (int64_t ver : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), int64_t{2}}) {
    SCOPED_TRACE(ver);
    // The account is decoded afresh for each version, so no round can depend on what an earlier
    // one left behind.
    Result<Account> a = UnmarshalAccount(*file);
    ASSERT_TRUE(a) << a.error().Message();
    ASSERT_EQ(a->Groups.size(), 1u);
    ASSERT_EQ(a->Groups[0]->Ver, std::numeric_limits<int64_t>::max());
    GroupState edited = *Clone(a->Groups[0].get());
    edited.Ver = ver;
    const std::string before = Stored(*a);
    auto out = UpdateGroup(*a, &edited);
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(out.error().Is(ErrBadGroup())) << out.error().Message();
    EXPECT_EQ(Stored(*a), before);
  }
}

// Every refusal: the error by key, and the account unchanged.
TEST(GroupAccount, RefusalsLeaveTheAccountUnchanged) {
  // Alice and Carol hold version 1 while the cases run, and Bob holds version 2 without Carol. The
  // expected errors depend on these held states, so changing the setup can change which check
  // answers first.
  Three t;
  std::vector<std::shared_ptr<Contact>> members{t.bob_at_alice, t.carol_at_alice};
  GroupState* g = *CreateGroup(t.alice, "Club", members, UnixMillis(kNow));
  const std::string id = g->ID;
  Bytes alice = myDH(t.alice), bob = myDH(t.bob), carol = myDH(t.carol);
  ASSERT_TRUE(applyGroup(t.bob, alice, *g));
  ASSERT_TRUE(applyGroup(t.carol, alice, *g));
  GroupState v1 = *g;
  // Copies version 1 with a chosen version and another name. The content really differs, so a
  // refusal cannot be put down to an edit that changes nothing.
  auto bump = [&](int64_t ver) {
    GroupState s = v1;
    s.Ver = ver;
    s.Name = "x";
    return s;
  };
  // Starts from a proper version 2 edit, then takes Alice out with remove, which leaves Ver alone.
  // Bob is the one member left and is made admin so that the state still has one.
  GroupState noMe = *RemoveMember(&v1, alice, carol);
  remove(noMe, alice);
  noMe.Members[0].Admin = true;
  // Version 2 is the right next number for Alice, which leaves the empty member list as the fault.
  GroupState invalid = bump(2);
  invalid.Members.clear();
  // The same content under an id that none of the three accounts holds.
  GroupState other = v1;
  other.ID = NewID();
  auto group_only = std::make_shared<Contact>(*t.carol_at_alice);
  group_only->Group = true;
  GroupState byBob = *Rename(&v1, alice, "Bob's");  // sent by Bob, who is no admin
  // By the time this is used Bob already holds version 2, so the version is wrong as well.
  // Expecting ErrNotAdmin pins the admin check ahead of the version check.
  GroupState bobEdit = bump(2);
  // Bob holds a later state without Carol.
  ASSERT_TRUE(applyGroup(t.bob, alice, *RemoveMember(&v1, alice, carol)));

  struct Case {
    const char* name;
    // The account whose stored bytes are compared before and after the call; it must be the one
    // the call works on.
    Account* at;
    std::function<Status()> call;
    const Error& want;
  };
  // The lambdas capture by reference and run in the loop below, so the states above must outlive
  // it. St reduces the differing result types to a Status, which applyGroup already returns.
  std::vector<Case> cases{
      {"update: no state", &t.alice, [&] { return St(UpdateGroup(t.alice, nullptr)); }, ErrNoGroup()},
      {"update: unknown group", &t.alice, [&] { return St(UpdateGroup(t.alice, &other)); }, ErrNoGroup()},
      {"update: same version", &t.alice,
       [&] {
         GroupState s = bump(1);
         return St(UpdateGroup(t.alice, &s));
       },
       ErrBadGroup()},
      {"update: two versions up", &t.alice,
       [&] {
         GroupState s = bump(3);
         return St(UpdateGroup(t.alice, &s));
       },
       ErrBadGroup()},
      {"update: invalid", &t.alice, [&] { return St(UpdateGroup(t.alice, &invalid)); }, ErrBadGroup()},
      {"update: drops this account", &t.alice, [&] { return St(UpdateGroup(t.alice, &noMe)); }, ErrBadGroup()},
      {"update: by a non-admin", &t.bob, [&] { return St(UpdateGroup(t.bob, &bobEdit)); }, ErrNotAdmin()},
      {"create: no contacts", &t.alice, [&] { return St(CreateGroup(t.alice, "x", {}, UnixMillis(kNow))); },
       ErrBadGroup()},
      {"create: name of spaces", &t.alice, [&] { return St(CreateGroup(t.alice, "   ", members, UnixMillis(kNow))); },
       ErrBadGroup()},
      {"create: twice the same contact", &t.alice,
       [&] {
         std::vector<std::shared_ptr<Contact>> twice{t.bob_at_alice, t.bob_at_alice};
         return St(CreateGroup(t.alice, "x", twice, UnixMillis(kNow)));
       },
       ErrBadGroup()},
      {"create: group-only contact", &t.alice,
       [&] {
         // Bob is an ordinary contact, so the group-only flag on the second entry is what gets the
         // list refused.
         std::vector<std::shared_ptr<Contact>> l{t.bob_at_alice, group_only};
         return St(CreateGroup(t.alice, "x", l, UnixMillis(kNow)));
       },
       ErrBadGroup()},
      {"leave: unknown group", &t.alice, [&] { return St(LeaveGroup(t.alice, other.ID, UnixMillis(kNow))); },
       ErrNoGroup()},
      {"apply: edit by a non-admin", &t.carol, [&] { return applyGroup(t.carol, bob, byBob); }, ErrNotAdmin()},
      {"apply: lower version", &t.bob,
       [&] {
         GroupState s = v1;
         s.Name = "old";
         return applyGroup(t.bob, alice, s);
       },
       ErrStaleGroup()},
      {"apply: invalid", &t.carol, [&] { return applyGroup(t.carol, alice, invalid); }, ErrBadGroup()},
      {"open: group-only contact brings a new group", &t.carol,
       [&] {
         Contact c = *t.bob_at_carol;
         c.Group = true;
         return St(openGroup(t.carol, c, {}, UnixMillis(kNow), GroupBody(other, UnixMillis(kNow))));
       },
       ErrGroupOnly()},
      {"open: timer from a non-member", &t.bob,
       [&] { return St(openGroup(t.bob, *t.carol_at_bob, {}, UnixMillis(kNow), TimerBody(id, 300))); }, ErrNotMember()},
      {"open: gleave for an unknown group", &t.alice,
       [&] {
         // An incoming body for an unknown group answers ErrNotMember, whereas leaving an unknown
         // group locally answers ErrNoGroup.
         Body b = TimerBody(other.ID, 0);
         b.T = "gleave";
         return St(openGroup(t.alice, *t.bob_at_alice, {}, UnixMillis(kNow), b));
       },
       ErrNotMember()},
  };
  for (const Case& c : cases) {
    // Taken anew for each case because the cases share the three accounts; a single early snapshot
    // would not show which call changed something.
    std::string before = Stored(*c.at);
    Status s = c.call();
    ASSERT_FALSE(s) << c.name;
    EXPECT_TRUE(s.error().Is(c.want)) << c.name << ": " << s.error().Message();
    EXPECT_EQ(Stored(*c.at), before) << c.name;
  }
}

TEST(GroupAccount, HiddenGroupOnLinkedDevice) {
  Three t;
  std::vector<std::shared_ptr<Contact>> members{t.bob_at_alice};
  GroupState* g = *CreateGroup(t.alice, "Club", members, UnixMillis(kNow));
  int asked = 0;
  // Answers yes for any group and counts the calls, so the test can tell a question never asked
  // from an answer ignored.
  t.bob.SkipG = [&](std::string_view) { ++asked; return true; };
  // The main device never asks.
  ASSERT_TRUE(openGroup(t.bob, *t.alice_at_bob, {}, UnixMillis(kNow), GroupBody(*g, UnixMillis(kNow))).has_value());
  EXPECT_EQ(asked, 0);
  // Setting Owner is what makes Bob's account a linked device here. The group was opened before
  // this, so the refusals below concern a group he already holds.
  t.bob.Owner = t.bob.Me->Bundle();
  std::string before = Stored(t.bob);
  for (Body b : {GroupBody(*g, UnixMillis(kNow)), TimerBody(g->ID, 30)}) {
    auto r = openGroup(t.bob, *t.alice_at_bob, {}, UnixMillis(kNow), b);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(ErrHiddenGroup())) << b.T;
  }
  // One question for each body: hiding covers the group state and the timer change alike.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(Stored(t.bob), before);
}

}  // namespace
}  // namespace zelvo::core
