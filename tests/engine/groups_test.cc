// Groups in one engine: the views, the member-by-member fan-out with its
// pending and old-peer queues, creation, texts and timers, seen marks, the
// change lines, and group bodies from members applied to the chat.
#include <gtest/gtest.h>

#include <set>

#include "core/errors.h"
#include "core/groups/grouprules.h"
#include "engine/life/coded_errors.h"
#include "engine/group_world.h"
#include "engine/chats/timer_texts.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using testing::ExpectErr;
using testing::kAlice;
using testing::kBob;
using testing::kCarol;

using testing::kDay;

// GoogleTest builds a new fixture for each test, so accounts, queues, clock and disk faults do not
// carry over from one test to the next. The helpers here read only Alice's side; what the peers
// received is checked through Gets.
class GroupsTest : public testing::GroupWorld {
 protected:
  const engine::Member* MemberNamed(const engine::Group& g, const std::string& key) {
    for (const engine::Member& m : g.Members) {
      if (m.Key == key) return &m;
    }
    return nullptr;
  }
  // Reads the chat again on each call, so a test can ask before and after a body arrives. -1 means
  // that no line of the chat has this ID.
  int64_t SeenOf(const std::string& g, const std::string& id) {
    for (const core::Msg& m : Lines(g)) {
      if (m.ID == id) return m.State;
    }
    return -1;
  }
};

// ---- Views ----

TEST_F(GroupsTest, ViewNamesEveryMemberByTheRule) {
  const std::string id = AliceGroup({kBob});
  // Filler keys that belong to neither peer. One will get a contact and the other none, which is
  // the difference the view has to show.
  const Bytes lone(32, 0x77), only(32, 0x78);
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
    core::GroupState* g = core::Group(a, id);
    // A member known only through the group, under another name there, and
    // one without any contact or name.
    auto gc = std::make_shared<core::Contact>();
    gc->ID = "00000000000000d0";
    gc->Name = "Дима из контакта";
    // Marks a contact known through the group alone. For such a contact the view takes the name
    // from the group state, "Дима", and not the contact's own "Дима из контакта"; for a personal
    // contact like Bob it is the other way round.
    gc->Group = true;
    gc->Peer.DH = only;
    gc->Web = true;
    a.Contacts.push_back(gc);
    g->Members.push_back(core::Member{.DH = only, .Name = "Дима"});
    g->Members.push_back(core::Member{.DH = lone, .Name = ""});
    g->Members[1].Name = "Борис";  // the state's name loses to the personal contact's
  });
  auto [view, found] = e_->Group(id);
  ASSERT_TRUE(found);
  EXPECT_EQ(view.Chat, "g" + id);
  EXPECT_TRUE(view.Admin);
  EXPECT_FALSE(view.Left);
  ASSERT_EQ(view.Members.size(), 4u);
  const engine::Member& me = view.Members[0];
  EXPECT_TRUE(me.Me);
  EXPECT_EQ(me.Name, "Алиса");
  EXPECT_TRUE(me.Contact.empty());
  EXPECT_EQ(view.Members[1].Name, "Боб");
  EXPECT_EQ(view.Members[1].Contact, kBob);
  EXPECT_EQ(view.Members[2].Name, "Дима");
  EXPECT_TRUE(view.Members[2].GroupOnly);
  EXPECT_TRUE(view.Members[2].Web);
  // Neither the state nor a contact gives a name here, so the view puts "?" instead of leaving the
  // name empty.
  EXPECT_EQ(view.Members[3].Name, "?");
  EXPECT_TRUE(view.Members[3].Contact.empty());
  // Key is the DH key in hex: 32 bytes of 0x77 give 64 characters of '7'.
  EXPECT_EQ(view.Members[3].Key, std::string(64, '7'));
  // The group-only contact added above has Web set, and one such member is enough. An unknown
  // group answers false instead of failing.
  EXPECT_TRUE(e_->GroupHasWeb(id));
  EXPECT_FALSE(e_->GroupHasWeb(std::string(32, 'f')));
  EXPECT_EQ(view.OldPeers, 0);  // the main device reaches every member
}

TEST_F(GroupsTest, HiddenGroupOnlyByIDAndLeftGroupNoAdmin) {
  const std::string shown = AliceGroup({kBob});
  const std::string hidden = AliceGroup({kCarol});
  ASSERT_TRUE(EngineInternals::SetCP(*e_, "g" + hidden, [](ChatPrefs& c) {
    c.Hidden = true;
    c.Draft = "черновик";
  }));
  // Hiding takes a group out of the list but not out of reach: the lookup by ID below still finds
  // it, with its flag and its draft.
  std::vector<engine::Group> list = e_->Groups();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ID, shown);
  auto [h, found] = e_->Group(hidden);
  ASSERT_TRUE(found);
  EXPECT_TRUE(h.Hidden);
  EXPECT_EQ(h.Draft, "черновик");

  // Left is kept apart from the group state, so the group is still found after leaving. Alice
  // created it and is still an admin in its state, yet the view must answer Admin false.
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { a.Left[shown] = true; });
  auto [left, ok] = e_->Group(shown);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(left.Left);
  EXPECT_FALSE(left.Admin);
  EXPECT_FALSE(e_->Group(std::string(32, '0')).second);
}

TEST_F(GroupsTest, LastSkipsPlannedLines) {
  const std::string id = AliceGroup({kBob});
  core::Msg early{.ID = "1", .At = 100, .Text = "a"};
  core::Msg planned{.ID = "2", .Mine = true, .At = 900, .Text = "b"};
  planned.State = core::kPlanned;
  EngineInternals::AddLine(*e_, "g" + id, planned);
  // The chat holds nothing but the planned line, so Last stays 0 and does not take the 900 of a
  // text that has not gone out.
  EXPECT_EQ(e_->Group(id).first.Last, 0);
  EngineInternals::AddLine(*e_, "g" + id, early);
  EngineInternals::AddLine(*e_, "g" + id, planned);
  // With a plain line at 100 beside the planned one at 900 the answer is 100: the later time is
  // passed over because of the line's State, not its place.
  EXPECT_EQ(e_->Group(id).first.Last, 100);
}

TEST_F(GroupsTest, LinkedDeviceCountsMemberContactsWithoutDeviceList) {
  const std::string id = AliceGroup({kBob, kCarol});
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
    // A member with no contact. It must stay out of OldPeers, which is why three other members
    // give 2 below: Bob and Carol are contacts without a device list, and this key is no contact.
    core::Group(a, id)->Members.push_back(core::Member{.DH = Bytes(32, 0x66), .Name = "Никто"});
  });
  AsDesktop();
  EXPECT_EQ(e_->Group(id).first.OldPeers, 2);
  // An empty list is enough: having a device list is what counts, not what it holds. Bob drops out
  // of the count and Carol remains.
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { a.ContactByID(kBob)->Devs = core::DeviceList{}; });
  EXPECT_EQ(e_->Group(id).first.OldPeers, 1);
}

TEST_F(GroupsTest, NameOfFallsBackToTheContactAndSysLineMakesTheChat) {
  const std::string id = AliceGroup({kBob});
  EXPECT_EQ(EngineInternals::NameOf(*e_, id, kBob), "Боб");
  EXPECT_EQ(EngineInternals::NameOf(*e_, id, kCarol), "Карина");  // no member of it
  // The group does not exist at all, and the contact's name is still found.
  EXPECT_EQ(EngineInternals::NameOf(*e_, std::string(32, '9'), kCarol), "Карина");
  // No group has this ID and no chat was made for it, so the line can only be there if SysLine
  // made the chat itself.
  const std::string chat = "g" + std::string(32, '8');
  EngineInternals::SysLine(*e_, chat, i18n::T("sys.grp.created.me", "group", "X"));
  std::vector<core::Msg> lines = EngineInternals::Messages(*e_, chat);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].SysK->k, "sys.grp.created.me");
  // The line carries both the key with its arguments (SysK) and a ready text (Sys).
  EXPECT_FALSE(lines[0].Sys.empty());
  EXPECT_FALSE(lines[0].Mine);
}

// ---- Fan-out ----

TEST_F(GroupsTest, FanOutByLevelKindAndFallback) {
  const std::string id = AliceGroup({kBob});
  struct Case {
    int64_t lv;
    std::string kind;
    bool fallback;
    std::string got;  // the kind Bob receives; "" none
    // held is the second number GroupSend gives, the members put in the old-peer queue. seen is
    // the first, how many members must report the line seen. A gated body without a fallback adds
    // nothing to seen, whether it is held (edit at 4) or dropped (vote at 4: no row, nothing
    // received).
    int64_t held, seen;
  } cases[] = {
      {0, "text", false, "text", 0, 1},  {4, "text", false, "text", 0, 1},
      // Never heard from: the sealing refuses gated kinds until the member's
      // level is known, so they wait in the old-peer queue whole (a poll
      // too, not its fallback) and go when the member is first heard from.
      {0, "edit", false, "", 1, 0},      {0, "vote", false, "", 1, 0},      {0, "poll", true, "", 1, 0},
      {4, "edit", false, "", 1, 0},      {4, "vote", false, "", 0, 0},      {4, "poll", true, "text", 0, 1},
      {5, "edit", false, "edit", 0, 1},  {5, "vote", false, "vote", 0, 1},  {7, "poll", true, "poll", 0, 1},
      {7, "pclose", false, "pclose", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lv) + " " + c.kind);
    Level(kBob, c.lv);
    // Held rows pile up from case to case, as nothing flushes them inside the loop, so each case
    // compares with the count before its own send.
    const size_t held_before = EngineInternals::OldQ(*e_).size();
    core::Body b = Body(c.kind, id);
    // The fallback is a body of its own with its own ID. It is passed only where the case asks for
    // it: a poll at level 4 then arrives as this text, while at level 7 the poll itself goes.
    core::Body plain = Body("text", id);
    auto sent = EngineInternals::GroupSend(*e_, id, c.fallback ? &plain : nullptr, "g" + id, b.ID, b);
    ASSERT_TRUE(sent) << sent.error().Message();
    EXPECT_EQ(sent->second, c.held);
    EXPECT_EQ(sent->first, c.seen);
    // Gets skips outbox rows it has opened before, so this sees the current case's send and not
    // the earlier ones.
    std::vector<core::Body> got = Gets(kBob);
    ASSERT_EQ(got.size(), c.got.empty() ? 0u : 1u);
    if (!c.got.empty()) {
      EXPECT_EQ(got[0].T, c.got);
    }
    std::vector<GroupPending> held = EngineInternals::OldQ(*e_);
    ASSERT_EQ(held.size(), held_before + c.held);
    if (c.held > 0) {
      EXPECT_EQ(held.back().Body.ID, b.ID);  // the body itself, never a fallback
    }
  }
  // Bob is heard from at the current level: every held body goes to him.
  Level(kBob, 7);
  EngineInternals::FlushOld(*e_, kBob);
  EXPECT_TRUE(EngineInternals::OldQ(*e_).empty());
  std::multiset<std::string> kinds;
  for (const core::Body& b : Gets(kBob)) kinds.insert(b.T);
  // Four rows were held: edit, vote and poll at level 0, and edit at level 4. The vote at level 4
  // was dropped and not held, so one vote arrives and not two.
  EXPECT_EQ(kinds, (std::multiset<std::string>{"edit", "edit", "poll", "vote"}));
}

TEST_F(GroupsTest, UnreachableMembersCountOrGoUnsent) {
  const std::string id = AliceGroup({kBob});
  const int64_t now = clock_.Now().count();
  // Days since the member was marked unreachable. At 29 the body is still sent but the member is
  // not counted for seen; at 30 it is not sent either. Counting such a member would leave the line
  // waiting for a mark that may not come.
  struct Case {
    int64_t days;
    size_t rows;
    int64_t seen;
  } cases[] = {{29, 1, 0}, {30, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    EngineInternals::With(*e_, [&](core::Account&, State& s, Prefs&) {
      // The stamp is stored per contact and device, here under a default DevID. Each case
      // overwrites the one before, so the clock need not move.
      s.Unreach[kBob][core::DevID{}] = now - c.days * kDay;
    });
    core::Body b = Body("text", id);
    auto sent = EngineInternals::GroupSend(*e_, id, nullptr, "g" + id, b.ID, b);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->first, c.seen);
    EXPECT_EQ(Gets(kBob).size(), c.rows);
  }
}

TEST_F(GroupsTest, DesktopHoldsMembersWithoutDeviceListAndAnswersSomeOld) {
  const std::string id = AliceGroup({kBob});
  AsDesktop();
  // A false Status does not mean here that nothing happened: the line is written and queued, and
  // the error only tells how many members were held back. Callers have to tell ErrSomeOld from a
  // real refusal.
  Status s = e_->SendText("g" + id, "привет");
  ASSERT_FALSE(s);
  const ErrSomeOld* old = s.error().As<ErrSomeOld>();
  ASSERT_NE(old, nullptr) << s.error().Message();
  EXPECT_EQ(old->N, 1);
  std::vector<core::Msg> lines = Lines(id);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].State, core::kQueued);
  std::vector<GroupPending> held = EngineInternals::OldQ(*e_);
  ASSERT_EQ(held.size(), 1u);
  // The row remembers the chat and the line it came from, so the held body stays tied to what
  // Alice sees in the chat.
  EXPECT_EQ(held[0].Msg, lines[0].ID);
  EXPECT_EQ(held[0].Chat, "g" + id);
  // Bob is a contact, so he belongs in the old-peer queue. The pending queue is for members
  // without a contact.
  EXPECT_TRUE(EngineInternals::Pend(*e_).empty());
}

TEST_F(GroupsTest, TextSentWithHeldMembersClearsTheDraft) {
  const std::string id = AliceGroup({kBob});
  AsDesktop();
  // The draft must be there before the send, or the empty draft checked below would prove nothing.
  ASSERT_TRUE(e_->SetDraft("g" + id, "привет", ""));
  Status s = e_->SendText("g" + id, "привет");
  ASSERT_FALSE(s);
  ASSERT_NE(s.error().As<ErrSomeOld>(), nullptr) << s.error().Message();
  EXPECT_EQ(e_->Draft("g" + id).first, "") << "the text went out to everyone but the held member";
  // A refused send keeps the draft.
  ASSERT_TRUE(e_->SetDraft("g" + id, "ответ", ""));
  // Re names a line that the chat does not have, so this send is refused outright, unlike the one
  // above that merely reported a held member.
  ASSERT_FALSE(e_->SendTextOpt("g" + id, "ответ", {.Re = "no-such-line"}));
  EXPECT_EQ(e_->Draft("g" + id).first, "ответ");
}

TEST_F(GroupsTest, OldQueueKeepsTwoHundredRowsPerMember) {
  const std::string id = AliceGroup({kBob, kCarol});
  const Bytes bob = DHOf(kBob), carol = DHOf(kCarol);
  // Carol's row goes in first and is thus the oldest in the queue. A limit over the whole queue
  // would push it out first; a limit per member must leave it.
  EngineInternals::HoldOld(*e_, id, carol, Body("edit", id));
  std::vector<std::string> ids;
  for (int i = 0; i < 201; ++i) {
    core::Body b = Body("edit", id);
    ids.push_back(b.ID);
    EngineInternals::HoldOld(*e_, id, bob, b);
  }
  std::vector<GroupPending> q = EngineInternals::OldQ(*e_);
  // Bob's 201 rows are cut to 200 by dropping his oldest, ids[0]. With Carol's one row that makes
  // 201, and Bob's first remaining row is ids[1].
  ASSERT_EQ(q.size(), 201u);
  EXPECT_EQ(q[0].DH, carol);  // another member's row is untouched
  EXPECT_EQ(q[1].Body.ID, ids[1]);
  EXPECT_EQ(q.back().Body.ID, ids.back());
  // The stored queue is the one in memory.
  std::vector<GroupPending> stored;
  // value_or(false) makes a failed read count as a missing key, so both stop the test here.
  ASSERT_TRUE(OpenStore()->Get("goldq", stored).value_or(false));
  EXPECT_EQ(stored.size(), 201u);
}

TEST_F(GroupsTest, HeldRowsGoWhenTheMemberCanTakeThemOrTheGroupIsLeft) {
  const std::string id = AliceGroup({kBob});
  Level(kBob, 4);
  core::Body edit = Body("edit", id);
  // Empty chat and line IDs: the body is sent without a line of its own to track.
  ASSERT_TRUE(EngineInternals::GroupSend(*e_, id, nullptr, "", "", edit));
  ASSERT_EQ(EngineInternals::OldQ(*e_).size(), 1u);
  EngineInternals::FlushOld(*e_, kBob);  // still too old: stays
  EXPECT_EQ(EngineInternals::OldQ(*e_).size(), 1u);
  EXPECT_TRUE(Gets(kBob).empty());
  Level(kBob, 7);
  EngineInternals::FlushOld(*e_, kBob);
  EXPECT_TRUE(EngineInternals::OldQ(*e_).empty());
  std::vector<core::Body> got = Gets(kBob);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ID, edit.ID);

  Level(kBob, 4);
  ASSERT_TRUE(EngineInternals::GroupSend(*e_, id, nullptr, "", "", Body("edit", id)));
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { a.Left[id] = true; });
  // Bob's level is raised so that it cannot be what stops the row. Only the group having been left
  // can explain why nothing is sent.
  Level(kBob, 7);
  EngineInternals::FlushOld(*e_, kBob);
  EXPECT_TRUE(EngineInternals::OldQ(*e_).empty());
  EXPECT_TRUE(Gets(kBob).empty());  // dropped without a send
}

TEST_F(GroupsTest, MemberWithoutContactWaitsInPendingQueue) {
  const std::string id = AliceGroup({kBob});
  // Carol is in the group but no contact of Alice's yet.
  const Bytes carol = DHOf(kCarol);
  // Keeps the contact and its established session alive after it is erased from the account, so
  // that the same object can be put back later.
  std::shared_ptr<core::Contact> carol_contact;
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
    carol_contact = a.ContactByID(kCarol);
    core::Group(a, id)->Members.push_back(core::MemberOf(*carol_contact, clock_.Now()));
    std::erase(a.Contacts, carol_contact);
    // Carol's own account gets the state too, as AliceGroup does for the members it is given; she
    // was added here after the group was made.
    ASSERT_TRUE(core::applyGroup(carol_, core::myDH(a), *core::Group(a, id)));
  });
  core::Body text = Body("text", id), edit = Body("edit", id);
  auto sent = EngineInternals::GroupSend(*e_, id, nullptr, "g" + id, text.ID, text);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->first, 2);  // Bob and the pending member
  // The line ID is left empty this time. Bob is sent his copy at once, while Carol's joins the
  // text in the pending queue, which makes two rows.
  ASSERT_TRUE(EngineInternals::GroupSend(*e_, id, nullptr, "g" + id, "", edit));
  std::vector<GroupPending> pend = EngineInternals::Pend(*e_);
  ASSERT_EQ(pend.size(), 2u);
  // A member without a contact has no contact ID, so the row names its receiver by DH key.
  EXPECT_EQ(pend[0].DH, carol);
  EXPECT_EQ(pend[0].Msg, text.ID);

  // A day later Carol becomes a contact of level 4: the text goes, the edit
  // waits in the old-peer queue with a fresh week.
  clock_.Advance(kDay);
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
    carol_contact->PeerLv = 4;
    a.Contacts.push_back(carol_contact);
  });
  EngineInternals::FlushPending(*e_, kCarol);
  EXPECT_TRUE(EngineInternals::Pend(*e_).empty());
  std::vector<GroupPending> old = EngineInternals::OldQ(*e_);
  // A single row means that only Carol's edit was held. It left the pending queue because she is a
  // contact now, and then met the level check, which level 4 does not pass for an edit.
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].Body.ID, edit.ID);
  // The clock moved a day after the send, so a time carried over from the pending row would be off
  // by kDay. The row is dated by its move into this queue.
  EXPECT_EQ(old[0].At, clock_.Now().count());
  std::vector<core::Body> got = Gets(kCarol);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ID, text.ID);
}

TEST_F(GroupsTest, MemberRemovedMeanwhileGetsNothingFromEitherQueue) {
  const std::string id = AliceGroup({kBob});
  // Taken while both are still contacts, because DHOf looks the key up through the contact and
  // Carol's is erased just below.
  const Bytes bob = DHOf(kBob), carol = DHOf(kCarol);
  std::shared_ptr<core::Contact> carol_contact;
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
    carol_contact = a.ContactByID(kCarol);
    core::Group(a, id)->Members.push_back(core::MemberOf(*carol_contact, clock_.Now()));
    std::erase(a.Contacts, carol_contact);
  });
  // Bob cannot take edits yet and Carol is no contact yet: one row waits
  // in each queue.
  Level(kBob, 4);
  // One send fills both queues, since the member's own state picks the queue: Bob is a contact of
  // too low a level, Carol has no contact.
  ASSERT_TRUE(EngineInternals::GroupSend(*e_, id, nullptr, "", "", Body("edit", id)));
  ASSERT_EQ(EngineInternals::OldQ(*e_).size(), 1u);
  ASSERT_EQ(EngineInternals::Pend(*e_).size(), 1u);
  // Both leave the group before they could be reached.
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
    // The members are cut straight from the state, so no change is sent out that could add rows of
    // its own to the outbox.
    std::erase_if(core::Group(a, id)->Members,
                  [&](const core::Member& m) { return core::SameKey(m.DH, bob) || core::SameKey(m.DH, carol); });
    // Level and contact are now both in order for Carol, and Bob's level is raised below.
    // Membership is the one reason left for the rows not to go, so it must be checked again at
    // flush time and not only when a row is queued.
    carol_contact->PeerLv = 7;
    a.Contacts.push_back(carol_contact);
  });
  Level(kBob, 7);
  EngineInternals::FlushOld(*e_, kBob);
  EngineInternals::FlushPending(*e_, kCarol);
  EXPECT_TRUE(EngineInternals::OldQ(*e_).empty());
  EXPECT_TRUE(EngineInternals::Pend(*e_).empty());
  EXPECT_TRUE(Gets(kBob).empty());
  EXPECT_TRUE(Gets(kCarol).empty());
}

TEST_F(GroupsTest, QueuesKeepRowsForSevenDaysToTheMillisecond) {
  const std::string id = AliceGroup({kBob});
  const Bytes stranger(32, 0x55);
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
    core::Group(a, id)->Members.push_back(core::Member{.DH = stranger, .Name = "Гость"});
  });
  core::Body b = Body("text", id);
  // The stranger has no contact, so its copy lands in the pending queue. Bob's row is then put in
  // the other queue by hand at the same clock time, and both come of age together.
  ASSERT_TRUE(EngineInternals::GroupSend(*e_, id, nullptr, "", "", b));
  EngineInternals::HoldOld(*e_, id, DHOf(kBob), b);
  // Exactly seven days old is still kept; one millisecond more and the row goes. The bound is
  // therefore "older than", not "as old as".
  clock_.Advance(7 * kDay);
  EngineInternals::PruneGroupQueues(*e_);
  EXPECT_EQ(EngineInternals::Pend(*e_).size(), 1u);
  EXPECT_EQ(EngineInternals::OldQ(*e_).size(), 1u);
  clock_.Advance(1);
  EngineInternals::PruneGroupQueues(*e_);
  EXPECT_TRUE(EngineInternals::Pend(*e_).empty());
  EXPECT_TRUE(EngineInternals::OldQ(*e_).empty());
  // Starts with one row, so finding it empty shows that the stored, pruned queue was really read
  // over it.
  std::vector<GroupPending> stored{GroupPending{}};
  ASSERT_TRUE(OpenStore()->Get("gpending", stored).value_or(false));
  EXPECT_TRUE(stored.empty());
}

// ---- Creating, texts, timers ----

TEST_F(GroupsTest, CreateGroupWritesLinesAndPublishes) {
  // Set before the group is made, because creation takes the timer from this default. 86'400
  // seconds is one day.
  ASSERT_TRUE(e_->SetDefaultTimer(86'400));
  Result<std::string> id = e_->CreateGroup("Дача", {kBob, kCarol});
  ASSERT_TRUE(id) << id.error().Message();
  std::vector<i18n::Text> lines = SysTexts(*id);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], i18n::T("sys.grp.created.me", "group", "Дача"));
  EXPECT_EQ(lines[1], DefTimerLine(86'400));
  auto [view, found] = e_->Group(*id);
  ASSERT_TRUE(found);
  EXPECT_EQ(view.Timer, 86'400);
  EXPECT_EQ(view.Members.size(), 3u);
  for (const std::string who : {kBob, kCarol}) {
    std::vector<core::Body> got = Gets(who);
    // One body per member: the timer travels inside the "group" body, not as a second one, so a
    // member does not see the group without its timer.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].T, "group");
    EXPECT_EQ(got[0].Group->Timer, 86'400);
  }
}

TEST_F(GroupsTest, CreateGroupRefusalsChangeNothing) {
  // Bob is a known contact and the other ID is not. One unknown ID refuses the whole group instead
  // of making it with those who were found.
  ExpectErr(e_->CreateGroup("Дача", {kBob, "00000000000000ff"}), ErrContactNone());
  ExpectErr(e_->CreateGroup("Дача", {}), core::ErrBadGroup());
  // The account write fails after the input has passed its checks, so the new group must be taken
  // back from memory as well.
  disk_->Inject({.op = DiskOp::kWrite, .names = {"account"}});
  EXPECT_FALSE(e_->CreateGroup("Дача", {kBob}));
  // Checked once for the three refusals above: none may leave a group behind or a body on its way
  // to a member.
  EXPECT_TRUE(e_->Groups().empty());
  EXPECT_TRUE(EngineInternals::Outbox(*e_).empty());
}

TEST_F(GroupsTest, TooLongTextLeavesTheChatAlone) {
  const std::string id = AliceGroup({kBob});
  ExpectErr(e_->SendText("g" + id, std::string(16'001, 'a')), i18n::E("err.msg.tooLong"));
  EXPECT_TRUE(Lines(id).empty());
  // A short text, so length is not the reason: the chat has the right form but its group does not
  // exist, which is an error of its own.
  ExpectErr(e_->SendText("g" + std::string(32, '1'), "x"), ErrGroupNone());
}

TEST_F(GroupsTest, TimerOnDesktopNeedsEveryDeviceListButEverySkipKeepsTheLine) {
  const std::string id = AliceGroup({kBob});
  EngineInternals::With(*e_, [&](core::Account&, State& s, Prefs&) {
    // 31 days is past the 30 at which sending to a member stops. The timer is still set and its
    // line written: a member given up on does not block a change.
    s.Unreach[kBob][core::DevID{}] = clock_.Now().count() - 31 * kDay;
  });
  ASSERT_TRUE(e_->SetTimer("g" + id, 3'600));
  EXPECT_TRUE(Gets(kBob).empty());  // skipped as unreachable
  std::vector<i18n::Text> lines = SysTexts(id);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], TimerLine(3'600, true));
  EXPECT_EQ(e_->Group(id).first.Timer, 3'600);
  AsDesktop();
  // Stricter than a text, which goes out with such members held. A timer change is refused as a
  // whole, and the 3'600 set before stays.
  ExpectErr(e_->SetTimer("g" + id, 0), ErrGroupPhone());
  EXPECT_EQ(e_->Group(id).first.Timer, 3'600);
}

TEST_F(GroupsTest, TimerWhoseAccountWriteFailsStaysAsItWas) {
  const std::string id = AliceGroup({kBob});
  disk_->Inject({.op = DiskOp::kWrite, .names = {"account"}});
  EXPECT_FALSE(e_->SetTimer("g" + id, 300));
  disk_->Heal();
  // The timer, the chat line and the outbox must agree. Had the body gone out without the account
  // write, Bob would run a timer that Alice's own account does not have.
  EXPECT_EQ(e_->Group(id).first.Timer, 0);
  EXPECT_TRUE(Lines(id).empty());
  EXPECT_TRUE(Gets(kBob).empty());
}

// ---- Seen marks ----

TEST_F(GroupsTest, SeenNeedsEveryReachedMemberAndViewedOnlyOwnLines) {
  const std::string id = AliceGroup({kBob, kCarol});
  ASSERT_TRUE(e_->SendText("g" + id, "кто видел?"));
  const core::Msg sent = Lines(id).back();
  EXPECT_EQ(EngineInternals::Seen(*e_)["g" + id][sent.ID].Need, 2);
  // Gives the sent line a life of 60 seconds, to see when its countdown begins.
  EngineInternals::EditLine(*e_, "g" + id, sent.ID, [](core::Msg& m) { m.TTL = 60; });

  core::Body seen = Body("seen", id);
  seen.Seen = std::vector<std::string>{sent.ID};
  ASSERT_TRUE(From(kBob, seen));
  core::Msg after = Lines(id).back();
  EXPECT_EQ(after.State, core::kQueued);  // one of two
  EXPECT_EQ(after.SeenAt, clock_.Now().count());
  // The countdown starts with the first member's mark, not when the line counts as seen by both:
  // TTL is in seconds and Expire in milliseconds, so 60 becomes 60'000.
  EXPECT_EQ(after.Expire, after.SeenAt + 60'000);
  // A new body ID, so that the body is not passed over as a repeat. What is tested is that members
  // are counted, not bodies: two marks from Bob are still one of two.
  seen.ID = core::NewID();
  ASSERT_TRUE(From(kBob, seen));  // the same member again counts once
  EXPECT_EQ(SeenOf(id, sent.ID), core::kQueued);
  seen.ID = core::NewID();
  ASSERT_TRUE(From(kCarol, seen));
  // Carol is the second member of the Need of 2, so the line now turns to seen.
  EXPECT_EQ(SeenOf(id, sent.ID), core::kSeen);

  // Bob's view-once photo: Carol cannot mark it viewed for Alice.
  core::Msg photo{.ID = core::NewID(), .At = clock_.Now().count(), .From = kBob};
  photo.Photo = core::PhotoRef{.W = 4, .H = 3, .Once = true};
  EngineInternals::AddLine(*e_, "g" + id, photo);
  core::Body viewed = Body("seen", id);
  // Emptied so that the body names the photo under Viewed and nothing under Seen.
  viewed.Seen = {};
  viewed.Viewed = std::vector<std::string>{photo.ID};
  ASSERT_TRUE(From(kCarol, viewed));
  // Without this flag the loop would also pass if the photo's line had vanished from the chat.
  bool present = false;
  for (const core::Msg& m : Lines(id)) {
    if (m.ID == photo.ID) {
      present = true;
      EXPECT_FALSE(m.Viewed);
    }
  }
  EXPECT_TRUE(present);
}

TEST_F(GroupsTest, UntrackedOwnLineIsSeenAtOnceAndNeedZeroWithTheFirst) {
  const std::string id = AliceGroup({kBob});
  // Added without TrackSeen, so the table has no need recorded for it, unlike the next line, which
  // is tracked with 0. The first mark from a member settles both.
  core::Msg mine{.ID = core::NewID(), .Mine = true, .At = clock_.Now().count(), .Text = "старое"};
  core::Msg tracked{.ID = core::NewID(), .Mine = true, .At = clock_.Now().count(), .Text = "ноль"};
  EngineInternals::AddLine(*e_, "g" + id, mine);
  EngineInternals::AddLine(*e_, "g" + id, tracked);
  EngineInternals::TrackSeen(*e_, "g" + id, tracked.ID, 0);
  core::Body seen = Body("seen", id);
  seen.Seen = std::vector<std::string>{mine.ID, tracked.ID};
  ASSERT_TRUE(From(kBob, seen));
  EXPECT_EQ(SeenOf(id, mine.ID), core::kSeen);
  EXPECT_EQ(SeenOf(id, tracked.ID), core::kSeen);
  // A tracked line gone from its chat leaves the table at the next write.
  EngineInternals::Chat(*e_, "g" + id).Msgs.clear();
  // "x" has no line in the chat either, so the write that drops the old entry drops this one as
  // well and the table ends up empty.
  EngineInternals::TrackSeen(*e_, "g" + id, "x", 1);
  EXPECT_TRUE(EngineInternals::Seen(*e_).empty());
}

TEST_F(GroupsTest, OpeningTellsSendersOfTimedLinesOnlyWithoutReadReceipts) {
  const std::string id = AliceGroup({kBob, kCarol});
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { a.ReadReceipts = false; });
  // Adds a line from a member and gives its ID; ttl 0 makes it a line without a timer.
  auto line = [&](const std::string& from, int64_t ttl) {
    core::Msg m{.ID = core::NewID(), .At = clock_.Now().count(), .Text = "x", .TTL = ttl, .From = from};
    EngineInternals::AddLine(*e_, "g" + id, m);
    return m.ID;
  };
  line(kBob, 0);
  const std::string timed = line(kBob, 30);
  line(kBob, 0);
  e_->MarkOpened("g" + id);
  std::vector<core::Body> got = Gets(kBob);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].T, "seen");
  EXPECT_EQ(got[0].G, id);
  // Three lines are opened but one ID is told: the sender of a timed line has to know that its
  // countdown began, even with receipts off. The lines without a timer stay private.
  EXPECT_EQ(got[0].Seen.get(), std::vector<std::string>{timed});
  for (const core::Msg& m : Lines(id)) EXPECT_GT(m.SeenAt, 0);
  e_->MarkOpened("g" + id);  // nothing new
  EXPECT_TRUE(Gets(kBob).empty());

  // A left group: marked seen, no "seen" body.
  line(kBob, 30);
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { a.Left[id] = true; });
  e_->MarkOpened("g" + id);
  EXPECT_TRUE(Gets(kBob).empty());
  for (const core::Msg& m : Lines(id)) EXPECT_GT(m.SeenAt, 0);
}

// With read receipts on or off: the unread count goes down either way.
TEST_F(GroupsTest, OpeningAGroupWithUnreadLinesTellsTheLists) {
  const std::string id = AliceGroup({kBob});
  for (const bool receipts : {true, false}) {
    SCOPED_TRACE(receipts);
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) { a.ReadReceipts = receipts; });
    EngineInternals::AddLine(*e_, "g" + id,
                             core::Msg{.ID = core::NewID(), .At = clock_.Now().count(), .Text = "x", .From = kBob});
    // Counted after AddLine, so the one new entry checked below comes from MarkOpened.
    const size_t before = host_.Changes().size();
    e_->MarkOpened("g" + id);
    std::vector<std::string> changes = host_.Changes();
    ASSERT_EQ(changes.size(), before + 1);
    EXPECT_EQ(changes.back(), "g" + id);
    e_->MarkOpened("g" + id);  // nothing new
    EXPECT_EQ(host_.Changes().size(), before + 1);
  }
}

// ---- Change lines ----

TEST_F(GroupsTest, DiffLinesInTheirFixedOrder) {
  // Alice's real key: DiffLines works in her engine and can tell her from the other members only
  // by it.
  const Bytes me = AliceDH();
  // The key is one byte repeated 32 times, so the same fill means the same member and a different
  // fill another one, whatever the names say.
  auto member = [](uint8_t fill, std::string name, bool admin = false) {
    return core::Member{.DH = Bytes(32, fill), .Name = std::move(name), .Admin = admin};
  };
  const core::Member alice{.DH = me, .Name = "Алиса", .Admin = false};
  core::Member alice_admin = alice;
  alice_admin.Admin = true;
  auto state = [](std::vector<core::Member> ms, std::string name = "Дача") {
    return core::GroupState{.ID = std::string(32, 'a'), .Name = std::move(name), .Ver = 1, .Members = std::move(ms)};
  };
  const core::Member b = member(1, "Вера", true), c = member(2, "Глеб"), d = member(3, "Дина"), q = member(4, "");
  core::Member c_admin = c;
  c_admin.Admin = true;
  core::Member c_again = c;
  // Same key with another Added time, as after a removal and a return between two states. Members
  // are compared by key, so no line is due.
  c_again.Added = 99;
  // The opposite case: the old name under a new key is a new member and gives an "added" line.
  core::Member c_new_key = member(9, "Глеб");
  struct Case {
    std::string name;
    core::GroupState before, after;
    // True when Alice made the change herself. It picks the ".me" keys, which leave out "who".
    bool mine;
    std::vector<i18n::Text> want;
  } cases[] = {
      {"equal", state({alice, b}), state({alice, b}), false, {}},
      {"added two and renamed",
       state({alice, b}),
       state({alice, b, c, d}, "Дача 2"),
       false,
       {i18n::T("sys.grp.added", "who", "Вера", "names", "Глеб, Дина"),
        i18n::T("sys.grp.renamed", "who", "Вера", "group", "Дача 2")}},
      {"every key in order",
       state({b, c, q}),
       state({alice_admin, b, c_admin, d}, "Новая"),
       false,
       {i18n::T("sys.grp.readded", "who", "Вера"), i18n::T("sys.grp.added", "who", "Вера", "names", "Дина"),
        i18n::T("sys.grp.removed", "who", "Вера", "names", "?"), i18n::T("sys.grp.admin.on", "who", "Вера", "name", "Глеб"),
        i18n::T("sys.grp.renamed", "who", "Вера", "group", "Новая")}},
      {"own forms",
       state({alice_admin, b, c}),
       state({alice_admin, b, c_admin, d}, "Моя"),
       true,
       {i18n::T("sys.grp.added.me", "names", "Дина"), i18n::T("sys.grp.admin.on.me", "name", "Глеб"),
        i18n::T("sys.grp.renamed.me", "group", "Моя")}},
      {"removed me before an admin line",
       state({alice, b, c}),
       state({b, c_admin}),
       false,
       {i18n::T("sys.grp.removedYou", "who", "Вера"), i18n::T("sys.grp.admin.on", "who", "Вера", "name", "Глеб")}},
      {"made me admin", state({alice, b}), state({alice_admin, b}), false,
       {i18n::T("sys.grp.admin.on.you", "who", "Вера")}},
      {"made myself admin", state({alice, b}), state({alice_admin, b}), true, {i18n::T("sys.grp.admin.on.you.me")}},
      {"I left myself", state({alice_admin, b}), state({b}), true, {i18n::T("sys.grp.removedYou.me")}},
      {"removed as admin", state({alice_admin, c_admin}), state({alice_admin, c}), false,
       {i18n::T("sys.grp.admin.off", "who", "Вера", "name", "Глеб")}},
      {"removed and added back", state({alice, c}), state({alice, c_again}), false, {}},
      {"new key, old name", state({alice, c}), state({alice, c, c_new_key}), false,
       {i18n::T("sys.grp.added", "who", "Вера", "names", "Глеб")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "Вера" is the name of whoever made the change. In "every key in order" Alice is missing
    // before and present after, so "readded" comes first, then Дина added, the nameless q removed
    // as "?", Глеб made admin, and the new name last. Alice's own admin flag gives no further
    // line, as she came back with it.
    EXPECT_EQ(EngineInternals::DiffLines(*e_, c.before, c.after, "Вера", c.mine), c.want);
  }
}

TEST(TimerLineByTest, SetOffAndUnknown) {
  EXPECT_EQ(timerLineBy("Вера", 0), i18n::T("sys.timer.off", "who", "Вера"));
  EXPECT_EQ(timerLineBy("Вера", 300), i18n::T("sys.timer.set", "who", "Вера").Sub("time", i18n::T("lbl.timer.300")));
  // 12 has no label of its own, so the line says that the time is unknown instead of showing a
  // missing key. Zero is a separate text and takes no time.
  EXPECT_EQ(timerLineBy("Вера", 12), i18n::T("sys.timer.set", "who", "Вера").Sub("time", i18n::T("lbl.timer.unknown")));
}

// ---- Receiving ----

TEST_F(GroupsTest, FirstStateAddsOneLineAndRepeatedTextsChangeNothing) {
  core::GroupState g = BobGroup();
  core::Body state = core::GroupBody(g, clock_.Now());
  ASSERT_TRUE(From(kBob, state));
  std::vector<i18n::Text> lines = SysTexts(g.ID);
  // Alice hears of the group for the first time, so being added is the whole news: the other
  // members and the name do not get lines of their own.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], i18n::T("sys.grp.addedYou", "who", "Боб", "group", "Поход"));
  EXPECT_EQ(host_.Changes().back(), "g" + g.ID);

  core::Body text = Body("text", g.ID);
  ASSERT_TRUE(From(kBob, text));
  // Takes the notes out, so that the check after the repeated body sees only what the repeat
  // caused.
  EXPECT_EQ(EngineInternals::TakeNotes(*e_).size(), 1u);
  const std::vector<core::Msg> once = Lines(g.ID);
  ASSERT_TRUE(From(kBob, text));  // the same ID again
  EXPECT_TRUE(EngineInternals::TakeNotes(*e_).empty());
  EXPECT_EQ(Lines(g.ID).size(), once.size());
  EXPECT_EQ(Lines(g.ID).back().From, kBob);

  core::Body timer = Body("timer", g.ID);
  timer.Timer = 0;
  // Carol did not make the group, yet her timer change is applied. The 0 turns into the "off" line
  // under the name Alice has for her.
  ASSERT_TRUE(From(kCarol, timer));
  EXPECT_EQ(SysTexts(g.ID).back(), i18n::T("sys.timer.off", "who", "Карина"));
  core::GroupState stored;
  core::Chat chat;
  // Read back from disk, so the chat with the lines received so far is stored and not just kept in
  // memory.
  ASSERT_TRUE(OpenStore()->Get("chat-g" + g.ID, chat).value_or(false));
  EXPECT_EQ(chat.Msgs.size(), Lines(g.ID).size());
}

TEST_F(GroupsTest, PhotoDeletedBeforeArrivalQueuesNoDownload) {
  core::GroupState g = BobGroup();
  ASSERT_TRUE(From(kBob, core::GroupBody(g, clock_.Now())));
  core::Body photo = Body("photo", g.ID);
  core::Body del = Body("del", g.ID);
  del.Refs = std::vector<std::string>{photo.ID};
  // The deletion comes before its photo. It has to be remembered by ID, or the photo would be
  // shown and fetched when it arrives afterwards.
  ASSERT_TRUE(From(kBob, del));
  ASSERT_TRUE(From(kBob, photo));
  EXPECT_TRUE(EngineInternals::Downloads(*e_).empty());
  // The late photo still gets its line, marked deleted, so the chat keeps a trace of it without
  // its content being queued.
  EXPECT_TRUE(Lines(g.ID).back().Deleted);
  // The counter-check: an ordinary photo does queue a download, so the empty queue above is due to
  // the deletion.
  core::Body other = Body("photo", g.ID);
  ASSERT_TRUE(From(kBob, other));
  EXPECT_EQ(EngineInternals::Downloads(*e_).size(), 1u);
}

TEST_F(GroupsTest, ChangesBecomeLinesAndRemovalClearsTheChatSettings) {
  core::GroupState g = BobGroup();
  ASSERT_TRUE(From(kBob, core::GroupBody(g, clock_.Now())));
  // BobEdits records the result in Bob's account and starts from the state held there, so the
  // removal further down builds on this rename.
  core::GroupState renamed = BobEdits(g.ID, [](const core::GroupState& s, ByteView me) {
    return core::Rename(&s, me, "Поход 2");
  });
  ASSERT_TRUE(From(kBob, core::GroupBody(renamed, clock_.Now())));
  EXPECT_EQ(SysTexts(g.ID).back(), i18n::T("sys.grp.renamed", "who", "Боб", "group", "Поход 2"));

  // Gives the chat settings that differ from the defaults, so that the removal has something to
  // clear.
  ASSERT_TRUE(EngineInternals::SetCP(*e_, "g" + g.ID, [](ChatPrefs& c) {
    c.Pin = 5;
    c.MuteUntil = 1;
    c.Sound = "bell";
  }));
  const Bytes me = AliceDH();
  core::GroupState without = BobEdits(g.ID, [&](const core::GroupState& s, ByteView by) {
    return core::RemoveMember(&s, by, me);
  });
  // Counted just before the removal arrives, so rows left by the earlier bodies do not matter.
  const size_t rows = EngineInternals::Outbox(*e_).size();
  ASSERT_TRUE(From(kBob, core::GroupBody(without, clock_.Now())));
  EXPECT_EQ(SysTexts(g.ID).back(), i18n::T("sys.grp.removedYou", "who", "Боб"));
  EXPECT_TRUE(e_->Group(g.ID).first.Left);
  // Default settings unless the chat has an entry, so the checks pass whether the entry was erased
  // or reset.
  ChatPrefs after;
  EngineInternals::With(*e_, [&](core::Account&, State&, Prefs& p) {
    if (auto it = p.Chats.find("g" + g.ID); it != p.Chats.end()) after = it->second;
  });
  EXPECT_EQ(after.Pin, 0);
  EXPECT_EQ(after.MuteUntil, 0);
  EXPECT_TRUE(after.Sound.empty());
  EXPECT_EQ(EngineInternals::Outbox(*e_).size(), rows);  // no introductions
}

}  // namespace
}  // namespace zelvo::engine
