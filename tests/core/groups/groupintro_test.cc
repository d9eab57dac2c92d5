// Introductions inside a group: Bob and Carol share a group with Alice, its
// admin, but not a session. One of them invites the other through Alice,
// and both end up with a group-only contact. Refusals leave the account
// byte for byte as it was.
#include "core/groups/groupintro.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "core/errors.h"
#include "core/groups/grouprules.h"
#include "core/ids.h"
#include "core/account/invite.h"
#include "core/account_fixtures.h"
#include "core/group_fixture.h"

namespace zelvo::core {
namespace {

using testing::Pass;
using testing::Stored;
using testing::Introduced;
using testing::kNow;

TEST(GroupIntro, InviterChoice) {
  Member early = testing::Mem(0x10, false), late = testing::Mem(0x20, false);
  late.Added = early.Added + 1;
  EXPECT_TRUE(invitesFirst(late, early));
  EXPECT_FALSE(invitesFirst(early, late));
  // Same second: the smaller DH key invites, whatever the order of asking.
  late.Added = early.Added;
  EXPECT_TRUE(invitesFirst(early, late));  // 0x11… < 0x21…
  EXPECT_FALSE(invitesFirst(late, early));
  // Keys that differ only in their last byte.
  Member near = early;
  near.DH.back() = 0x12;
  EXPECT_TRUE(invitesFirst(early, near));
  EXPECT_FALSE(invitesFirst(near, early));
}

// The whole path: the invite goes to the admin, is forwarded, accepted,
// and both sides hold a group-only contact that can talk within the group.
TEST(GroupIntro, IntroducedThroughTheAdmin) {
  Introduced s;
  ASSERT_NO_FATAL_FAILURE(s.Introduce());
  Account& inv = *s.inviter;
  Account& tgt = *s.target;
  EXPECT_TRUE(s.inv_at_tgt->Group);
  EXPECT_TRUE(s.tgt_at_inv->Group);
  EXPECT_EQ(s.inv_at_tgt->Name, s.inviter == &s.t.bob ? "Bob" : "Carol");
  EXPECT_EQ(MemberContact(tgt, s.at(tgt), myDH(inv)), s.inv_at_tgt);
  EXPECT_EQ(MemberContact(inv, s.at(inv), myDH(tgt)), s.tgt_at_inv);
  EXPECT_TRUE(inv.Invites.back().Used);
  EXPECT_TRUE(GroupInvites(inv, s.at(inv), "", UnixMillis(kNow + 10)).empty());  // a contact now

  Body text;
  text.T = "text";
  text.ID = NewID();
  text.At = kNow + 10;
  text.G = s.id;
  text.Text = "hi all";
  Opened o = Pass(tgt, *s.inv_at_tgt, inv, text, kNow + 11);
  ASSERT_TRUE(o.ok()) << o.error->Message();
  EXPECT_EQ(o.body.Text, "hi all");
  o = Pass(inv, *s.tgt_at_inv, tgt, text, kNow + 12);
  ASSERT_TRUE(o.ok()) << o.error->Message();
  // Outside the group they are not yet contacts.
  text.G.clear();
  EXPECT_TRUE(Seal(inv, *s.tgt_at_inv, text).error().Is(ErrGroupOnly()));
}

TEST(GroupIntro, InvitesAreMadeOncePerLifetime) {
  Introduced s;
  Account& inv = *s.inviter;
  ASSERT_EQ(GroupInvites(inv, s.at(inv), "", UnixMillis(kNow)).size(), 1u);
  const size_t pending = inv.Invites.size();
  EXPECT_TRUE(GroupInvites(inv, s.at(inv), "", UnixMillis(kNow + 3600 * 1000)).empty());
  EXPECT_EQ(inv.Invites.size(), pending);

  const int64_t expires = inv.Invites.back().Expires;
  EXPECT_TRUE(GroupInvites(inv, s.at(inv), "", UnixMillis(expires * 1000 + 999)).empty());  // good through its second
  ASSERT_EQ(GroupInvites(inv, s.at(inv), "", UnixMillis((expires + 1) * 1000)).size(), 1u);
  EXPECT_GT(inv.Invites.back().Expires, expires);

  // A used one is replaced at once.
  inv.Invites.back().Used = true;
  EXPECT_EQ(GroupInvites(inv, s.at(inv), "", UnixMillis((expires + 2) * 1000)).size(), 1u);
  // Tagged for another group, or another member: not this one's.
  inv.Invites.back().Group = "ffeeddccbbaa99887766554433221100";
  EXPECT_EQ(GroupInvites(inv, s.at(inv), "", UnixMillis((expires + 3) * 1000)).size(), 1u);
  inv.Invites.back().To = myDH(s.t.alice);
  EXPECT_EQ(GroupInvites(inv, s.at(inv), "", UnixMillis((expires + 4) * 1000)).size(), 1u);
}

TEST(GroupIntro, NoInvitesWhereNoneAreOwed) {
  Introduced s;
  Account& inv = *s.inviter;
  const std::string before = Stored(inv);

  EXPECT_TRUE(GroupInvites(inv, nullptr, "", UnixMillis(kNow)).empty());
  GroupState without = *s.at(inv);
  std::erase_if(without.Members, [&](const Member& m) { return m.DH == myDH(inv); });
  EXPECT_TRUE(GroupInvites(inv, &without, "", UnixMillis(kNow)).empty());
  EXPECT_TRUE(GroupInvites(inv, s.at(inv), "bad host!", UnixMillis(kNow)).empty());  // nothing can be made
  EXPECT_EQ(Stored(inv), before);

  inv.Left[s.id] = true;
  EXPECT_TRUE(GroupInvites(inv, s.at(inv), "", UnixMillis(kNow)).empty());
  inv.Left.erase(s.id);

  // A linked device never invites.
  Account linked = NewAccount();
  linked.Owner = inv.Me->Bundle();
  linked.Groups.push_back(std::make_shared<GroupState>(*s.at(inv)));
  EXPECT_TRUE(GroupInvites(linked, s.at(linked), "", UnixMillis(kNow)).empty());
  EXPECT_TRUE(linked.Invites.empty());
}

TEST(GroupIntro, RoutingChecksEveryInvite) {
  Introduced s;
  Account& alice = s.t.alice;
  Account& inv = *s.inviter;
  Contact& from = *s.inviter_at_alice;
  std::string good = inv.Invite("", false, UnixSeconds(kNow / 1000))->Encode();
  std::string others = s.target->Invite("", false, UnixSeconds(kNow / 1000))->Encode();
  Invite changed = DecodeInvite(good, RelayHosts{}).value();
  changed.PQHash[0] ^= 1;
  std::string wrong_pq = changed.Encode();
  Invite other_key = DecodeInvite(good, RelayHosts{}).value();
  other_key.Peer.Sign = s.target->Me->Bundle().Sign;
  std::string other_sign = other_key.Encode();
  other_key = DecodeInvite(good, RelayHosts{}).value();
  other_key.Peer.DH = myDH(*s.target);
  std::string other_dh = other_key.Encode();
  Bytes tgt = myDH(*s.target);
  Bytes stranger = myDH(NewAccount());

  // Every intro is checked before any is routed.
  struct Refusal {
    const char* name;
    std::vector<GroupIntro> intros;
    const Error& want;
  } refusals[] = {
      {"second invite not the sender's", {{tgt, good}, {tgt, others}, {tgt, good}}, ErrBadGroup()},
      {"invite that does not decode", {{tgt, good}, {tgt, "ZL2:AAAA"}}, ErrBadGroup()},
      {"other post-quantum key", {{tgt, wrong_pq}}, ErrBadGroup()},
      {"other signing key", {{tgt, other_sign}}, ErrBadGroup()},
      {"other DH key", {{tgt, other_dh}}, ErrBadGroup()},
  };
  const std::string before = Stored(alice);
  for (const Refusal& r : refusals) {
    auto got = RouteIntros(alice, s.at(alice), from, r.intros);
    ASSERT_FALSE(got.has_value()) << r.name;
    EXPECT_TRUE(got.error().Is(r.want)) << r.name << ": " << got.error().Message();
  }
  // Without a known post-quantum key the hash is not compared.
  Contact classic = from;
  classic.Peer.PQ.clear();
  EXPECT_EQ(RouteIntros(alice, s.at(alice), classic, {{tgt, wrong_pq}})->size(), 1u);

  // Targets that are the sender, no member, or a member without a contact
  // here are skipped; the rest are routed in order.
  GroupState wider = *s.at(alice);
  Member extra = testing::Mem(0x40, false);
  wider.Members.push_back(extra);
  auto routes = RouteIntros(alice, &wider, from,
                            {{myDH(inv), good}, {tgt, good}, {stranger, good}, {extra.DH, good}, {tgt, good}});
  ASSERT_TRUE(routes.has_value()) << routes.error().Message();
  ASSERT_EQ(routes->size(), 2u);
  for (const IntroRoute& r : *routes) {
    EXPECT_EQ(r.To.get(), s.target_at_alice);
    EXPECT_EQ(r.Intro, (GroupIntro{tgt, good}));
  }

  // The group, the router and the sender.
  GroupState not_admin = *s.at(alice);
  for (Member& m : not_admin.Members) m.Admin = m.DH == myDH(inv);
  Contact outsider = from;
  outsider.Peer.DH = stranger;
  struct Gate {
    const char* name;
    const GroupState* state;
    const Contact* from;
    const Error& want;
  } gates[] = {
      {"no state", nullptr, &from, ErrNoGroup()},
      {"not an admin here", &not_admin, &from, ErrNotAdmin()},
      {"sender not a member", s.at(alice), &outsider, ErrNotMember()},
  };
  for (const Gate& g : gates) {
    auto got = RouteIntros(alice, g.state, *g.from, {{tgt, good}});
    ASSERT_FALSE(got.has_value()) << g.name;
    EXPECT_TRUE(got.error().Is(g.want)) << g.name << ": " << got.error().Message();
  }
  alice.Left[s.id] = true;
  EXPECT_TRUE(RouteIntros(alice, s.at(alice), from, {{tgt, good}}).error().Is(ErrNoGroup()));
  alice.Left.erase(s.id);
  EXPECT_EQ(Stored(alice), before);
}

TEST(GroupIntro, AcceptanceRefusalsLeaveTheAccountUnchanged) {
  Introduced s;
  Account& tgt = *s.target;
  Account& inv = *s.inviter;
  const Contact& alice = *s.alice_at_target;
  const Bytes me = myDH(tgt);
  const std::string good = inv.Invite("", false, UnixSeconds(kNow / 1000))->Encode();
  Account stranger = NewAccount();
  const std::string strangers = stranger.Invite("", false, UnixSeconds(kNow / 1000))->Encode();
  Invite resigned = DecodeInvite(good, RelayHosts{}).value();
  resigned.Peer.Sign = stranger.Me->Bundle().Sign;
  const std::string other_sign = resigned.Encode();

  Contact inviter_as_via = alice;  // the inviter forwarding its own invite
  inviter_as_via.Peer = inv.Me->Bundle();
  GroupState no_admins = *s.at(tgt);
  for (Member& m : no_admins.Members) m.Admin = false;
  Contact not_member = alice;
  not_member.Peer.DH = myDH(stranger);
  struct Case {
    const char* name;
    const GroupState* state;
    const Contact* via;
    Bytes to;
    std::string invite;
    int64_t now;
    const Error& want;
  } cases[] = {
      {"no state", nullptr, &alice, me, good, kNow, ErrNoGroup()},
      {"forwarder not an admin", &no_admins, &alice, me, good, kNow, ErrNotAdmin()},
      {"forwarder not a member", s.at(tgt), &not_member, me, good, kNow, ErrNotAdmin()},
      {"forwarded by the inviter", s.at(tgt), &inviter_as_via, me, good, kNow, ErrNotAdmin()},
      {"addressed to someone else", s.at(tgt), &alice, myDH(inv), good, kNow, ErrBadGroup()},
      {"not an invite", s.at(tgt), &alice, me, "ZL2:AAAA", kNow, ErrBadInvite()},
      {"inviter not a member", s.at(tgt), &alice, me, strangers, kNow, ErrBadGroup()},
      {"inviter's signing key differs", s.at(tgt), &alice, me, other_sign, kNow, ErrBadGroup()},
      {"expired", s.at(tgt), &alice, me, good, kNow + 200LL * 3600 * 1000, ErrInviteExpired()},
  };
  const std::string before = Stored(tgt);
  for (const Case& c : cases) {
    auto got = AcceptGroupIntro(tgt, c.state, *c.via, c.to, c.invite, RelayHosts{}, UnixMillis(c.now));
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(got.error().Is(c.want)) << c.name << ": " << got.error().Message();
    EXPECT_EQ(Stored(tgt), before) << c.name;
  }
  tgt.Left[s.id] = true;
  EXPECT_TRUE(
      AcceptGroupIntro(tgt, s.at(tgt), alice, me, good, RelayHosts{}, UnixMillis(kNow)).error().Is(ErrNoGroup()));
  tgt.Left.erase(s.id);
  EXPECT_EQ(Stored(tgt), before);

  // The same invite accepted twice: the second finds the contact.
  ASSERT_TRUE(AcceptGroupIntro(tgt, s.at(tgt), alice, me, good, RelayHosts{}, UnixMillis(kNow)).has_value());
  const std::string once = Stored(tgt);
  EXPECT_TRUE(AcceptGroupIntro(tgt, s.at(tgt), alice, me, good, RelayHosts{}, UnixMillis(kNow))
                  .error()
                  .Is(ErrAlreadyContact()));
  EXPECT_EQ(Stored(tgt), once);
}

// The invite of a group introduction opens only for the member it was
// made for.
TEST(GroupIntro, InviteTakenOnlyFromItsMember) {
  Introduced s;
  Account& inv = *s.inviter;
  std::vector<GroupIntro> intros = GroupInvites(inv, s.at(inv), "", UnixMillis(kNow));
  ASSERT_EQ(intros.size(), 1u);
  // Someone outside the group who got hold of the invite.
  Account thief = NewAccount();
  Invite stolen = DecodeInvite(intros[0].Invite, RelayHosts{}).value();
  auto acc = Accept(thief, stolen, false, UnixMillis(kNow));
  ASSERT_TRUE(acc.has_value()) << acc.error().Message();
  const std::string before = Stored(inv);
  Opened o = Open(inv, testing::Steps(), acc->envelope, UnixMillis(kNow + 1));
  ASSERT_FALSE(o.ok());
  EXPECT_TRUE(o.error->Is(ErrDecrypt())) << o.error->Message();
  EXPECT_EQ(Stored(inv), before);
}

// The member the invite was made for, by DH key, but with a signing key
// other than the one the group holds for that member: refused as well.
TEST(GroupIntro, InviteRefusedUnderAnotherSigningKey) {
  Introduced s;
  Account& inv = *s.inviter;
  std::vector<GroupIntro> intros = GroupInvites(inv, s.at(inv), "", UnixMillis(kNow));
  ASSERT_EQ(intros.size(), 1u);
  for (Member& m : s.at(inv)->Members) {
    if (m.DH == myDH(*s.target)) m.Sign = NewAccount().Me->Bundle().Sign;
  }
  Invite invite = DecodeInvite(intros[0].Invite, RelayHosts{}).value();
  auto acc = Accept(*s.target, invite, false, UnixMillis(kNow));
  ASSERT_TRUE(acc.has_value()) << acc.error().Message();
  const std::string before = Stored(inv);
  Opened o = Open(inv, testing::Steps(), acc->envelope, UnixMillis(kNow + 1));
  ASSERT_FALSE(o.ok());
  EXPECT_TRUE(o.error->Is(ErrDecrypt())) << o.error->Message();
  EXPECT_EQ(Stored(inv), before);
}

}  // namespace
}  // namespace zelvo::core
