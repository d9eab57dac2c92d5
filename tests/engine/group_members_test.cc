// The user's own group edits and leaving in one engine: what each refuses
// (with nothing changed), the version and the ".me" lines of an edit, the
// bodies the members and the dropped members get, the desktop's refusal
// while a member cannot be reached from it, and a failing account write.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "core/devices/owndevices.h"
#include "core/devices/takedevices.h"
#include "core/errors.h"
#include "engine/errors.h"
#include "engine/group_world.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using store::testkit::FaultDisk;
using testing::ExpectErr;
using testing::kBob;
using testing::kCarol;

using Op = std::function<Status(Engine&, const std::string& group)>;

class GroupMembersTest : public testing::GroupWorld {
 protected:
  void SetUp() override {
    GroupWorld::SetUp();
    host_.Attach(*e_);
  }

  // What a refused or failed operation must leave as it was.
  struct Seen {
    int64_t ver = 0;
    bool left = false;
    size_t lines = 0;
    size_t rows = 0;
    bool operator==(const Seen&) const = default;
  };
  Seen Look(const std::string& id) {
    Seen s;
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
      if (const core::GroupState* g = core::Group(a, id)) s.ver = g->Ver;
      s.left = core::GroupLeft(a, id);
    });
    s.lines = Lines(id).size();
    s.rows = EngineInternals::Outbox(*e_).size();
    return s;
  }
  std::string HexOf(const std::string& who) { return Hex(DHOf(who)); }
  // Bob's group with Alice and Carol, as Alice holds it: she is no admin.
  std::string BobsGroupAtAlice() {
    const core::GroupState g = BobGroup();
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
      ASSERT_TRUE(core::applyGroup(a, core::myDH(bob_), g));
    });
    EXPECT_TRUE(EngineInternals::SaveAcc(*e_));
    return g.ID;
  }
  // Contacts of Alice's that are not in any group, `n` of them.
  std::vector<std::string> Strangers(int n) {
    std::vector<std::string> ids;
    EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
      for (int i = 0; i < n; ++i) {
        auto c = std::make_shared<core::Contact>();
        c->ID = std::string(14, '0') + Hex(Bytes{static_cast<uint8_t>(0x10 + i)});
        c->Name = "Гость " + std::to_string(i);
        c->Peer.Sign = Bytes(32, static_cast<uint8_t>(i + 1));
        c->Peer.DH = Bytes(32, static_cast<uint8_t>(i + 1));
        c->Box = Bytes(32, 0x20);
        c->Notify = Bytes(32, 0x21);
        a.Contacts.push_back(c);
        ids.push_back(c->ID);
      }
    });
    return ids;
  }
  // Each of the five operations on a group of Alice's with Bob, Carol
  // not in it, by name.
  std::vector<std::pair<const char*, Op>> EveryOp() {
    return {
        {"add", [](Engine& e, const std::string& g) { return e.AddMembers(g, {kCarol}); }},
        {"remove", [this](Engine& e, const std::string& g) { return e.RemoveMember(g, HexOf(kBob)); }},
        {"admin", [this](Engine& e, const std::string& g) { return e.SetMemberAdmin(g, HexOf(kBob), true); }},
        {"rename", [](Engine& e, const std::string& g) { return e.RenameGroup(g, "Новое имя"); }},
        {"leave", [](Engine& e, const std::string& g) { return e.LeaveGroup(g); }},
    };
  }
  std::vector<std::string> Kinds(const std::string& who) {
    std::vector<std::string> kinds;
    for (const core::Body& b : Gets(who)) kinds.push_back(b.T);
    return kinds;
  }
};

TEST_F(GroupMembersTest, RefusalsChangeNothing) {
  const std::string group_only = "00000000000000d0";
  KeylessContact(group_only, true);
  const std::vector<std::string> crowd = Strangers(49);
  struct Case {
    const char* name;
    Op op;
    Error want;
  };
  const std::string bad31 = std::string(62, 'a');
  const std::vector<Case> cases = {
      {"add an unknown contact", [](Engine& e, const std::string& g) { return e.AddMembers(g, {"00000000000000ff"}); },
       ErrContactNone()},
      {"add a group-only contact beside a good one",
       [&](Engine& e, const std::string& g) { return e.AddMembers(g, {kCarol, group_only}); }, ErrGroupGroupOnly()},
      {"add members only", [](Engine& e, const std::string& g) { return e.AddMembers(g, {kBob}); },
       core::ErrBadGroup()},
      {"add up to 51 members", [&](Engine& e, const std::string& g) { return e.AddMembers(g, crowd); },
       core::ErrGroupFull()},
      {"remove a key that is not hex",
       [](Engine& e, const std::string& g) { return e.RemoveMember(g, std::string(64, 'z')); }, ErrGroupNoMember()},
      {"remove a 31-byte key", [&](Engine& e, const std::string& g) { return e.RemoveMember(g, bad31); },
       ErrGroupNoMember()},
      {"remove someone who is no member",
       [&](Engine& e, const std::string& g) { return e.RemoveMember(g, HexOf(kCarol)); }, core::ErrNotMember()},
      {"remove oneself", [&](Engine& e, const std::string& g) { return e.RemoveMember(g, Hex(AliceDH())); },
       core::ErrBadGroup()},
      {"admin with a 33-byte key",
       [](Engine& e, const std::string& g) { return e.SetMemberAdmin(g, std::string(66, 'a'), true); },
       ErrGroupNoMember()},
      {"admin for someone who is no member",
       [&](Engine& e, const std::string& g) { return e.SetMemberAdmin(g, HexOf(kCarol), true); },
       core::ErrNotMember()},
      {"take a flag that is not set",
       [&](Engine& e, const std::string& g) { return e.SetMemberAdmin(g, HexOf(kBob), false); }, core::ErrBadGroup()},
      {"set a flag that is set",
       [&](Engine& e, const std::string& g) { return e.SetMemberAdmin(g, Hex(AliceDH()), true); },
       core::ErrBadGroup()},
      {"take the last admin's flag",
       [&](Engine& e, const std::string& g) { return e.SetMemberAdmin(g, Hex(AliceDH()), false); },
       core::ErrLastAdmin()},
      {"rename to blanks", [](Engine& e, const std::string& g) { return e.RenameGroup(g, " \t "); },
       core::ErrBadGroup()},
      {"edit an unknown group",
       [](Engine& e, const std::string&) { return e.RenameGroup(std::string(32, 'e'), "Новая"); }, ErrGroupNone()},
      {"leave an unknown group", [](Engine& e, const std::string&) { return e.LeaveGroup(std::string(32, 'e')); },
       core::ErrNoGroup()},
  };
  const std::string id = AliceGroup({kBob});
  (void)Gets(kBob);
  const Seen before = Look(id);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectErr(c.op(*e_, id), c.want);
    EXPECT_EQ(Look(id), before);
  }
  EXPECT_TRUE(Gets(kBob).empty());

  // Not an admin: every edit; the member may still leave.
  const std::string bobs = BobsGroupAtAlice();
  const Seen theirs = Look(bobs);
  ExpectErr(e_->RenameGroup(bobs, "Моя"), core::ErrNotAdmin());
  ExpectErr(e_->AddMembers(bobs, {crowd[0]}), core::ErrNotAdmin());
  ExpectErr(e_->SetMemberAdmin(bobs, HexOf(kCarol), true), core::ErrNotAdmin());
  EXPECT_EQ(Look(bobs), theirs);
  ASSERT_TRUE(e_->LeaveGroup(bobs));
  // Left: the edits say so, leaving again finds no group.
  ExpectErr(e_->RenameGroup(bobs, "Моя"), ErrGroupLeft());
  ExpectErr(e_->LeaveGroup(bobs), core::ErrNoGroup());
}

TEST_F(GroupMembersTest, AnEditRaisesTheVersionByOneAndWritesItsOwnLines) {
  struct Case {
    const char* name;
    Op op;
    std::vector<i18n::Text> lines;
    std::vector<std::string> told;  // contacts that get the new state
    size_t members;
  };
  const std::vector<Case> cases = {
      {"add", [](Engine& e, const std::string& g) { return e.AddMembers(g, {kCarol}); },
       {i18n::T("sys.grp.added.me", "names", "Карина")}, {kBob, kCarol}, 3},
      {"admin on", [&](Engine& e, const std::string& g) { return e.SetMemberAdmin(g, HexOf(kBob), true); },
       {i18n::T("sys.grp.admin.on.me", "name", "Боб")}, {kBob, kCarol}, 3},
      {"rename", [](Engine& e, const std::string& g) { return e.RenameGroup(g, "Дача у озера"); },
       {i18n::T("sys.grp.renamed.me", "group", "Дача у озера")}, {kBob, kCarol}, 3},
      // Bob is an admin now: Alice may give the right up.
      {"own admin off", [&](Engine& e, const std::string& g) { return e.SetMemberAdmin(g, Hex(AliceDH()), false); },
       {i18n::T("sys.grp.admin.off.you.me")}, {kBob, kCarol}, 3},
  };
  const std::string id = AliceGroup({kBob});
  (void)Gets(kBob);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen before = Look(id);
    ASSERT_TRUE(c.op(*e_, id));
    const Seen after = Look(id);
    EXPECT_EQ(after.ver, before.ver + 1);
    std::vector<i18n::Text> added;
    for (size_t i = before.lines; i < Lines(id).size(); ++i) added.push_back(*Lines(id)[i].SysK);
    EXPECT_EQ(added, c.lines);
    EXPECT_EQ(e_->Group(id).first.Members.size(), c.members);
    for (const std::string& who : c.told) {
      std::vector<core::Body> got = Gets(who);
      ASSERT_EQ(got.size(), 1u) << who;
      EXPECT_EQ(got[0].T, "group");
      EXPECT_EQ(got[0].Group->Ver, after.ver);
    }
  }
  EXPECT_TRUE(testing::WaitUntil([&] {
    const auto changes = host_.Changes();
    return std::count(changes.begin(), changes.end(), "g" + id) == static_cast<long>(cases.size());
  }));
}

TEST_F(GroupMembersTest, RemovedMemberLearnsOfItsRemovalAndTheOthersOfTheNewState) {
  const std::string id = AliceGroup({kBob, kCarol});
  (void)Gets(kBob);
  (void)Gets(kCarol);
  ASSERT_TRUE(e_->RemoveMember(id, HexOf(kCarol)));
  EXPECT_EQ(SysTexts(id).back(), i18n::T("sys.grp.removed.me", "names", "Карина"));
  for (const std::string who : {kBob, kCarol}) {
    std::vector<core::Body> got = Gets(who);
    ASSERT_EQ(got.size(), 1u) << who;
    ASSERT_EQ(got[0].T, "group");
    EXPECT_EQ(got[0].Group->Ver, 2);
    EXPECT_EQ(got[0].Group->Members.size(), 2u);
  }
  // The removed member is told once; later states go to the members only.
  ASSERT_TRUE(e_->RenameGroup(id, "Без Карины"));
  EXPECT_EQ(Kinds(kBob), std::vector<std::string>{"group"});
  EXPECT_TRUE(Gets(kCarol).empty());
}

TEST_F(GroupMembersTest, LeavingTellsTheMembersAndClearsTheChat) {
  const std::string id = AliceGroup({kBob, kCarol});
  (void)Gets(kBob);
  (void)Gets(kCarol);
  ASSERT_TRUE(EngineInternals::SetCP(*e_, "g" + id, [](ChatPrefs& c) {
    c.Pin = 3;
    c.MuteUntil = 1;
  }));
  ASSERT_TRUE(e_->LeaveGroup(id));
  EXPECT_EQ(SysTexts(id).back(), i18n::T("sys.grp.left.me"));
  auto [view, found] = e_->Group(id);
  ASSERT_TRUE(found);
  EXPECT_TRUE(view.Left);
  EXPECT_FALSE(view.Admin);
  for (const std::string who : {kBob, kCarol}) {
    std::vector<core::Body> got = Gets(who);
    ASSERT_EQ(got.size(), 1u) << who;
    EXPECT_EQ(got[0].T, "gleave");
    EXPECT_EQ(got[0].G, id);
  }
  ChatPrefs prefs;
  EngineInternals::With(*e_, [&](core::Account&, State&, Prefs& p) {
    if (auto it = p.Chats.find("g" + id); it != p.Chats.end()) prefs = it->second;
  });
  EXPECT_EQ(prefs.Pin, 0);
  EXPECT_EQ(prefs.MuteUntil, 0);
  // The leave is kept: a reopened engine still shows the group left.
  e_->Close();
  e_ = Open();
  ASSERT_TRUE(e_);
  EXPECT_TRUE(e_->Group(id).first.Left);
  ExpectErr(e_->LeaveGroup(id), core::ErrNoGroup());
}

// A linked desktop cannot reach a member contact whose device list it has
// not got: every edit and leaving wait for the phone. The edit's own
// refusal still comes first.
TEST_F(GroupMembersTest, DesktopRefusesWhileAMemberLacksADeviceList) {
  const std::string id = AliceGroup({kBob});
  (void)Gets(kBob);
  AsDesktop();
  const Seen before = Look(id);
  const std::vector<std::pair<const char*, Op>> ops = EveryOp();
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    ExpectErr(op(*e_, id), ErrGroupPhone());
    EXPECT_EQ(Look(id), before);
  }
  ExpectErr(e_->RemoveMember(id, "00"), ErrGroupNoMember());
  ExpectErr(e_->AddMembers(id, {kBob}), core::ErrBadGroup());
  EXPECT_TRUE(Gets(kBob).empty());

  // Once Bob's device list is here, the desktop edits like the phone.
  const core::DeviceList* list = core::EnsureDevices(bob_, clock_.Now()).list;
  ASSERT_NE(list, nullptr);
  EngineInternals::With(*e_, [&](core::Account& a, State&, Prefs&) {
    ASSERT_TRUE(core::takeDevices(a, *a.ContactByID(kBob), *list));
  });
  ASSERT_TRUE(e_->RenameGroup(id, "С ноутбука"));
  EXPECT_EQ(Look(id).ver, before.ver + 1);
  EXPECT_EQ(SysTexts(id).back(), i18n::T("sys.grp.renamed.me", "group", "С ноутбука"));
  std::vector<core::Body> got = Gets(kBob);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Group->Name, "С ноутбука");
}

// The new state is stored but its rows cannot be written to the outbox:
// the error comes back after the edit was done whole, lines and host call
// included, and the rows kept in memory still go.
TEST_F(GroupMembersTest, QueueingErrorComesBackAfterTheEdit) {
  const std::string id = AliceGroup({kBob});
  (void)Gets(kBob);
  const Seen before = Look(id);
  disk_->Inject({.op = DiskOp::kWrite, .names = {"outbox"}});
  Status s = e_->RenameGroup(id, "Почти записано");
  disk_->Heal();
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Message().find(FaultDisk::kMessage), std::string::npos) << s.error().Message();
  EXPECT_EQ(Look(id).ver, before.ver + 1);
  EXPECT_EQ(SysTexts(id).back(), i18n::T("sys.grp.renamed.me", "group", "Почти записано"));
  EXPECT_EQ(Kinds(kBob), std::vector<std::string>{"group"});
  EXPECT_TRUE(testing::WaitUntil([&] {
    const auto changes = host_.Changes();
    return std::find(changes.begin(), changes.end(), "g" + id) != changes.end();
  }));
}

// The account write fails during each operation: the error comes back,
// memory keeps the old state (so a later write cannot store the change),
// and no line, body or callback follows.
TEST_F(GroupMembersTest, FailedAccountWriteLeavesNothingBehind) {
  const std::vector<std::pair<const char*, Op>> ops = EveryOp();
  const std::string id = AliceGroup({kBob});
  (void)Gets(kBob);
  const Seen before = Look(id);
  const engine::Group view = e_->Group(id).first;
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    disk_->Inject({.op = DiskOp::kWrite, .names = {"account"}});
    Status s = op(*e_, id);
    disk_->Heal();
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().Message().find(FaultDisk::kMessage), std::string::npos) << s.error().Message();
    EXPECT_EQ(Look(id), before);
    EXPECT_EQ(e_->Group(id).first, view);
    EXPECT_TRUE(Gets(kBob).empty());
    EXPECT_TRUE(Gets(kCarol).empty());
    // A later write stores the account as memory holds it: unchanged.
    ASSERT_TRUE(EngineInternals::SaveAcc(*e_));
  }
  EXPECT_TRUE(host_.Changes().empty());
  e_->Close();
  e_ = Open();
  ASSERT_TRUE(e_);
  EXPECT_EQ(Look(id).ver, before.ver);
  EXPECT_EQ(e_->Group(id).first, view);
}

}  // namespace
}  // namespace zelvo::engine
