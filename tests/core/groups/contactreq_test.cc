// Contact requests between two members who were introduced in a group: a
// request answered by an acceptance, crossed requests, the timer a "cacc"
// carries, and refusals that leave the account and the contact unchanged.
#include "core/groups/contactreq.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/errors.h"
#include "core/groups/grouprules.h"
#include "core/ids.h"
#include "core/group_fixture.h"

namespace zelvo::core {
namespace {

using testing::Introduced;
using testing::Pass;
using testing::Stored;
using testing::kNow;

// Builds a text body with a fresh ID on each call. The group goes into G; the tests pass an empty
// one for a message sent outside the group.
Body Text(std::string g, std::string text) {
  Body b;
  b.T = "text";
  b.ID = NewID();
  b.At = kNow + 100;
  b.G = std::move(g);
  b.Text = std::move(text);
  return b;
}

// From introduction to full contacts, then the target is removed from the
// group and no longer receives its messages.
TEST(ContactRequest, AskedAcceptedThenRemoved) {
  Introduced s;
  // A fatal assertion inside a helper returns only from that helper. This wrapper stops the test
  // as well, so the contacts below are not used half set up.
  ASSERT_NO_FATAL_FAILURE(s.Introduce());
  Account& inv = *s.inviter;
  Account& tgt = *s.target;

  // Asking changes only the asker's own contact: it records Asked and the time, and the contact
  // stays group-only until the answer arrives.
  auto req = ContactRequest(tgt, *s.inv_at_tgt, s.id, "Let's talk", UnixMillis(kNow + 20));
  ASSERT_TRUE(req.has_value()) << req.error().Message();
  EXPECT_EQ(req->T, "creq");
  EXPECT_EQ(req->G, s.id);
  EXPECT_EQ(req->Text, "Let's talk");
  EXPECT_TRUE(s.inv_at_tgt->Asked);
  EXPECT_EQ(s.inv_at_tgt->AskedAt, kNow + 20);

  s.tgt_at_inv->Counter = true;  // left over from an earlier request
  Opened o = Pass(tgt, *s.inv_at_tgt, inv, *req, kNow + 21);
  ASSERT_TRUE(o.ok()) << o.error->Message();
  EXPECT_EQ(o.body.Text, "Let's talk");
  EXPECT_TRUE(s.tgt_at_inv->Group);  // the user decides
  // Counter marks a request that crossed our own and is to be answered at once. The inviter never
  // asked here, so the arrival clears the old mark and leaves the choice open.
  EXPECT_FALSE(s.tgt_at_inv->Counter);

  // Accepting makes the inviter's side full immediately and sets CaccOut. The asker's side follows
  // only when the "cacc" is delivered below, which also clears its Asked.
  auto cacc = AcceptContact(inv, *s.tgt_at_inv, UnixMillis(kNow + 22));
  ASSERT_TRUE(cacc.has_value()) << cacc.error().Message();
  EXPECT_FALSE(s.tgt_at_inv->Group);
  EXPECT_TRUE(s.tgt_at_inv->CaccOut);
  o = Pass(inv, *s.tgt_at_inv, tgt, *cacc, kNow + 23);
  ASSERT_TRUE(o.ok()) << o.error->Message();
  EXPECT_FALSE(s.inv_at_tgt->Group);
  EXPECT_FALSE(s.inv_at_tgt->Asked);
  // Full contacts talk outside the group.
  o = Pass(tgt, *s.inv_at_tgt, inv, Text("", "just us"), kNow + 24);
  ASSERT_TRUE(o.ok()) << o.error->Message();
  EXPECT_EQ(o.body.Text, "just us");

  // Alice removes the target; the inviter hears of it too.
  GroupState* g = s.at(s.t.alice);
  // Removal takes two steps: RemoveMember computes a new state from Alice's, and UpdateGroup
  // applies it to her account and gives back the state to send out.
  auto removed = RemoveMember(g, myDH(s.t.alice), myDH(tgt));
  ASSERT_TRUE(removed.has_value());
  auto out = UpdateGroup(s.t.alice, &*removed);
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  // The removed member must get the new state too, since that is how its own account learns that
  // it has left.
  ASSERT_TRUE(Pass(s.t.alice, *s.target_at_alice, tgt, GroupBody(out->State, UnixMillis(kNow + 30))).ok());
  ASSERT_TRUE(Pass(s.t.alice, *s.inviter_at_alice, inv, GroupBody(out->State, UnixMillis(kNow + 30))).ok());
  EXPECT_TRUE(GroupLeft(tgt, s.id));
  for (Account* a : {&s.t.alice, &inv}) {
    Peers p = GroupPeers(*a, *s.at(*a));
    // Three accounts were in the group, so after the removal Alice and the inviter each have just
    // the other, as a full contact and not as a group-only member.
    EXPECT_EQ(p.contacts.size(), 1u);
    EXPECT_TRUE(p.members.empty());
    for (const auto& c : p.contacts) EXPECT_NE(c->Peer.DH, myDH(tgt));
  }
  // Taken before the refused delivery, to show that a group message to a former member leaves
  // nothing behind in the account, even from a full contact.
  const std::string before = Stored(tgt);
  o = Pass(inv, *s.tgt_at_inv, tgt, Text(s.id, "still there?"), kNow + 31);
  ASSERT_FALSE(o.ok());
  EXPECT_TRUE(o.error->Is(ErrNotMember())) << o.error->Message();
  EXPECT_EQ(Stored(tgt), before);
}

// Both ask: each request, on arrival, makes the contact full at once, and
// both answers settle on the smaller timer.
TEST(ContactRequest, CrossedRequests) {
  Introduced s;
  ASSERT_NO_FATAL_FAILURE(s.Introduce());
  Account& inv = *s.inviter;
  Account& tgt = *s.target;
  inv.DefaultTimer = 86400;
  tgt.DefaultTimer = 3600;
  // Both requests are made before either is delivered, so each side has already asked when the
  // other's request comes in. That is what makes them crossed.
  auto from_tgt = ContactRequest(tgt, *s.inv_at_tgt, s.id, "", UnixMillis(kNow + 20));
  auto from_inv = ContactRequest(inv, *s.tgt_at_inv, s.id, "", UnixMillis(kNow + 20));
  ASSERT_TRUE(from_tgt.has_value() && from_inv.has_value());

  // The tuples hold pointers so that both rounds act on the real accounts and contacts, not on
  // copies.
  for (auto [from, to, at, req] : {std::tuple{&tgt, s.inv_at_tgt.get(), &inv, &*from_tgt},
                                   std::tuple{&inv, s.tgt_at_inv.get(), &tgt, &*from_inv}}) {
    Opened o = Pass(*from, *to, *at, *req, kNow + 21);
    ASSERT_TRUE(o.ok()) << o.error->Message();
    EXPECT_FALSE(o.contact->Group);
    EXPECT_FALSE(o.contact->Asked);
    EXPECT_TRUE(o.contact->Counter);  // the engine answers at once
  }
  // The contacts are already full, so AcceptContact would refuse them. CaccBody only builds the
  // answer, and each side puts its own default timer in it.
  Body to_tgt = CaccBody(inv, *s.tgt_at_inv, UnixMillis(kNow + 22));
  Body to_inv = CaccBody(tgt, *s.inv_at_tgt, UnixMillis(kNow + 22));
  EXPECT_EQ(to_tgt.Timer, 86400);
  EXPECT_EQ(to_inv.Timer, 3600);
  ASSERT_TRUE(Pass(inv, *s.tgt_at_inv, tgt, to_tgt, kNow + 23).ok());
  ASSERT_TRUE(Pass(tgt, *s.inv_at_tgt, inv, to_inv, kNow + 23).ok());
  for (const Contact* c : {s.inv_at_tgt.get(), s.tgt_at_inv.get()}) {
    EXPECT_FALSE(c->Group);
    EXPECT_FALSE(c->CaccOut);
    // The answers carry 86400 and 3600. Whichever side a contact belongs to, it ends with the
    // smaller value, so the two chats agree although the answers differ.
    EXPECT_EQ(c->Timer, 3600);
  }
  // Nothing left to ask.
  auto again = ContactRequest(tgt, *s.inv_at_tgt, s.id, "", UnixMillis(kNow + 30));
  EXPECT_TRUE(again.error().Is(ErrAlreadyContact()));
}

TEST(ContactRequest, RefusalsLeaveEverythingUnchanged) {
  Introduced s;
  ASSERT_NO_FATAL_FAILURE(s.Introduce());
  Account& tgt = *s.target;
  Contact& group_only = *s.inv_at_tgt;
  Contact& full = *s.alice_at_target;
  Contact outsider = group_only;  // group-only through some other group
  // A fresh account's key makes this contact a stranger to the group, while its other fields stay
  // those of a valid group-only contact.
  outsider.Peer.DH = myDH(NewAccount());

  // Each row breaks one condition, except "text checked first", which breaks two: the text is too
  // long and the contact is already full. Its expected error fixes the order of the checks. The
  // invalid text ends in 0xC3, the first byte of a two-byte UTF-8 sequence, with nothing after it.
  struct Case {
    const char* name;
    Contact* c;
    std::string group;
    std::string text;
    const Error& want;
  } cases[] = {
      {"1001 bytes", &group_only, s.id, std::string(1001, 'a'), ErrReqText()},
      {"invalid UTF-8", &group_only, s.id, "caf\xc3", ErrReqText()},
      {"text checked first", &full, s.id, std::string(1001, 'a'), ErrReqText()},
      {"full contact", &full, s.id, "hi", ErrAlreadyContact()},
      {"group not stored", &group_only, "ffeeddccbbaa99887766554433221100", "hi", ErrNotMember()},
      {"not a member", &outsider, s.id, "hi", ErrNotMember()},
  };
  const std::string before = Stored(tgt);
  for (const Case& c : cases) {
    // The contact is compared on its own because the outsider is a local copy: a change to it
    // would not show in the stored account.
    const std::string contact_before = json::Encode(*c.c);
    auto got = ContactRequest(tgt, *c.c, c.group, c.text, UnixMillis(kNow));
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(got.error().Is(c.want)) << c.name << ": " << got.error().Message();
    EXPECT_EQ(json::Encode(*c.c), contact_before) << c.name;
    EXPECT_EQ(Stored(tgt), before) << c.name;
  }
  // The group is still stored, so the refusal comes from the Left mark alone. The mark is erased
  // again so that the account can be compared with its first snapshot below.
  tgt.Left[s.id] = true;
  EXPECT_TRUE(ContactRequest(tgt, group_only, s.id, "hi", UnixMillis(kNow)).error().Is(ErrNotMember()));
  tgt.Left.erase(s.id);
  EXPECT_TRUE(AcceptContact(tgt, full, UnixMillis(kNow)).error().Is(ErrAlreadyContact()));
  EXPECT_EQ(Stored(tgt), before);

  // The longest note is fine, and travels.
  auto longest = ContactRequest(tgt, group_only, s.id, std::string(1000, 'a'), UnixMillis(kNow));
  // 1000 bytes is the last accepted length; the first row above fails with 1001.
  ASSERT_TRUE(longest.has_value()) << longest.error().Message();
  Opened o = Pass(tgt, group_only, *s.inviter, *longest, kNow + 30);
  ASSERT_TRUE(o.ok()) << o.error->Message();
  EXPECT_EQ(o.body.Text.size(), 1000u);
}

TEST(ContactRequest, TimerOfAnAcceptance) {
  struct Case {
    const char* name;
    int64_t level;
    int64_t default_timer;
    int64_t timer;  // the chat's before
    // Without a value the acceptance carries no timer at all, which is different from an explicit
    // 0 for a timer that is off.
    std::optional<int64_t> sent;
    int64_t after;
  } cases[] = {
      {"level 3 keeps its timer", 3, 86400, 3600, std::nullopt, 3600},
      {"level 4", 4, 0, 300, std::nullopt, 300},
      {"level unknown, no default", 0, 0, 3600, 3600, 3600},
      {"level 7, no default", 7, 0, 3600, 3600, 3600},
      {"level 5, timer off", 5, 0, 0, 0, 0},
      {"level 7, default", 7, 86400, 3600, 86400, 86400},
      {"level unknown, default", 0, 86400, 0, 86400, 86400},
  };
  for (const Case& c : cases) {
    Account a = NewAccount();
    a.DefaultTimer = c.default_timer;
    // A bare contact is enough here, since accepting depends on its flags, the peer's level and
    // the timers and not on a stored group.
    Contact peer;
    peer.Group = true;
    peer.Asked = true;
    peer.PeerLv = c.level;
    peer.Timer = c.timer;
    auto b = AcceptContact(a, peer, UnixMillis(kNow));
    ASSERT_TRUE(b.has_value()) << c.name;
    EXPECT_EQ(b->T, "cacc") << c.name;
    EXPECT_EQ(b->At, kNow) << c.name;
    EXPECT_TRUE(validID(b->ID)) << c.name;
    EXPECT_EQ(b->Timer, c.sent) << c.name;
    // The default replaces the chat's timer only when it is set and a timer is sent. Level 7 with
    // default 86400 turns 3600 into 86400; with default 0 it keeps and sends 3600; level 3 ignores
    // the default, sends nothing and keeps 3600.
    EXPECT_EQ(peer.Timer, c.after) << c.name;
    EXPECT_FALSE(peer.Group) << c.name;
    EXPECT_FALSE(peer.Asked) << c.name;
    EXPECT_TRUE(peer.CaccOut) << c.name;
    EXPECT_TRUE(b->Validate()) << c.name;
  }
}

}  // namespace
}  // namespace zelvo::core
