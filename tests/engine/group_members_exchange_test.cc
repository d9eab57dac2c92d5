// Member edits and leaving between running engines through the relay
// server: what the members end up holding, a linked desktop's refusal
// while it cannot reach a member, and an edit whose account write fails
// reaching nobody.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/encoding.h"
#include "core/groups/groupacc.h"
#include "engine/errors.h"
#include "engine/pair_world.h"
#include "engine/peer_world.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using testing::ExpectErr;
using testing::kBobAtAlice;
using testing::Running;
using testing::WaitUntil;

class GroupMembersExchangeTest : public testing::PairWorld {
 protected:
  void SetUp() override {
    PairWorld::SetUp();
    AddCarol();
  }

  static bool HasKey(Engine& e, const std::string& chat, const std::string& key) {
    for (const core::Msg& m : EngineInternals::Messages(e, chat)) {
      if (m.SysK->k == key) return true;
    }
    return false;
  }
  static bool HasText(Engine& e, const std::string& chat, const std::string& text) {
    for (const core::Msg& m : EngineInternals::Messages(e, chat)) {
      if (m.Text == text) return true;
    }
    return false;
  }
  // Alice's new group with Bob, once Bob holds it; none when that failed.
  std::optional<std::string> GroupWithBob() {
    Result<std::string> id = alice_->CreateGroup("Дача", {kBobAtAlice});
    EXPECT_TRUE(id) << id.error().Message();
    if (!id || !WaitUntil([&] { return HasKey(*bob_, "g" + *id, "sys.grp.addedYou"); })) return std::nullopt;
    return *id;
  }
  std::string KeyAtAlice(const std::string& contact) {
    std::string hex;
    EngineInternals::With(*alice_, [&](core::Account& a, State&, Prefs&) { hex = Hex(a.ContactByID(contact)->Peer.DH); });
    return hex;
  }
  static std::vector<std::string> Keys(Engine& e, const std::string& id) {
    std::vector<std::string> keys;
    for (const engine::Member& m : e.Group(id).first.Members) keys.push_back(m.Key);
    return keys;
  }
  static int64_t Ver(Engine& e, const std::string& id) {
    int64_t ver = 0;
    EngineInternals::With(e, [&](core::Account& a, State&, Prefs&) {
      if (const core::GroupState* g = core::Group(a, id)) ver = g->Ver;
    });
    return ver;
  }
};

TEST_F(GroupMembersExchangeTest, AddedAdminRemovedAndLeftAcrossThreeEngines) {
  Running a(*alice_);
  Running b(*bob_);
  Running c(*carol_);
  const std::optional<std::string> id = GroupWithBob();
  ASSERT_TRUE(id);
  const std::string chat = "g" + *id;
  const std::string bob_key = KeyAtAlice(kBobAtAlice), carol_key = KeyAtAlice(kCarolAtAlice);

  // Carol is added: she gets the group, Bob the new member and its line.
  ASSERT_TRUE(alice_->AddMembers(*id, {kCarolAtAlice}));
  ASSERT_TRUE(WaitUntil([&] { return HasKey(*carol_, chat, "sys.grp.addedYou") && Keys(*bob_, *id).size() == 3; }));
  EXPECT_EQ(Keys(*carol_, *id), Keys(*alice_, *id));
  EXPECT_EQ(Keys(*bob_, *id), Keys(*alice_, *id));
  EXPECT_TRUE(HasKey(*bob_, chat, "sys.grp.added"));

  // Bob is made an admin, and Carol removed: she learns it and is out.
  ASSERT_TRUE(alice_->SetMemberAdmin(*id, bob_key, true));
  ASSERT_TRUE(WaitUntil([&] { return bob_->Group(*id).first.Admin; }));
  EXPECT_TRUE(HasKey(*bob_, chat, "sys.grp.admin.on.you"));
  ASSERT_TRUE(alice_->RemoveMember(*id, carol_key));
  ASSERT_TRUE(WaitUntil([&] { return carol_->Group(*id).first.Left && Keys(*bob_, *id).size() == 2; }));
  EXPECT_TRUE(HasKey(*carol_, chat, "sys.grp.removedYou"));
  EXPECT_EQ(Ver(*bob_, *id), Ver(*alice_, *id));

  // Bob leaves: Alice holds the group without him.
  ASSERT_TRUE(bob_->LeaveGroup(*id));
  EXPECT_TRUE(bob_->Group(*id).first.Left);
  ASSERT_TRUE(WaitUntil([&] { return Keys(*alice_, *id).size() == 1; }));
  EXPECT_TRUE(HasKey(*bob_, chat, "sys.grp.left.me"));
  const std::vector<std::string> left = Keys(*alice_, *id);
  EXPECT_EQ(std::count(left.begin(), left.end(), bob_key), 0);
}

// Bob's linked desktop edits and leaves as Bob: the members and Bob's
// phone take the new state and the leave.
TEST_F(GroupMembersExchangeTest, DesktopRenamesAndLeavesForItsAccount) {
  LinkBobDesk();
  Running a(*alice_);
  Running b(*bob_);
  Running d(*bob_desk_);
  const std::optional<std::string> id = GroupWithBob();
  ASSERT_TRUE(id);
  const std::string chat = "g" + *id;
  ASSERT_TRUE(alice_->SetMemberAdmin(*id, KeyAtAlice(kBobAtAlice), true));
  ASSERT_TRUE(WaitUntil([&] { return bob_->Group(*id).first.Admin && bob_desk_->Group(*id).first.Admin; }));

  ASSERT_TRUE(bob_desk_->RenameGroup(*id, "Дача у Боба"));
  EXPECT_TRUE(HasKey(*bob_desk_, chat, "sys.grp.renamed.me"));
  ASSERT_TRUE(WaitUntil([&] {
    return alice_->Group(*id).first.Name == "Дача у Боба" && bob_->Group(*id).first.Name == "Дача у Боба";
  }));
  EXPECT_EQ(Ver(*bob_, *id), Ver(*bob_desk_, *id));

  ASSERT_TRUE(bob_desk_->LeaveGroup(*id));
  ASSERT_TRUE(WaitUntil([&] { return Keys(*alice_, *id).size() == 1 && bob_->Group(*id).first.Left; }));
  EXPECT_TRUE(HasKey(*bob_, chat, "sys.grp.left.me"));
}

// Masha's phone never sent Bob a device list (an older program would not),
// so the record Bob's phone hands his desktop has none either: while she is
// a member, the desktop cannot reach her and refuses every edit and
// leaving, queueing nothing. The phone edits.
TEST_F(GroupMembersExchangeTest, DesktopRefusesEditsWhileAMemberHasNoDeviceList) {
  AddMasha();
  EngineInternals::With(*bob_, [](core::Account& a, State&, Prefs&) {
    std::shared_ptr<core::Contact> masha = a.ContactByID(kMashaAtBob);
    masha->Devs.reset();
    masha->PeerLv = 6;
  });
  ASSERT_TRUE(EngineInternals::SaveAcc(*bob_));
  LinkBobDesk();
  Running a(*alice_);
  Running b(*bob_);
  std::optional<Running> d(*bob_desk_);
  Result<std::string> id = alice_->CreateGroup("Дача", {kBobAtAlice, kMashaAtAlice});
  ASSERT_TRUE(id) << id.error().Message();
  const std::string chat = "g" + *id;
  ASSERT_TRUE(alice_->SetMemberAdmin(*id, KeyAtAlice(kBobAtAlice), true));
  ASSERT_TRUE(WaitUntil([&] { return bob_->Group(*id).first.Admin && bob_desk_->Group(*id).first.Admin; }));
  ASSERT_EQ(bob_desk_->Group(*id).first.OldPeers, 1);
  EXPECT_EQ(bob_->Group(*id).first.OldPeers, 0);
  // Stopped, the desktop keeps in its outbox whatever an edit would send.
  ASSERT_TRUE(d->Stop());
  d.reset();
  const size_t rows = EngineInternals::Outbox(*bob_desk_).size();
  const engine::Group before = bob_desk_->Group(*id).first;
  const int64_t ver = Ver(*bob_desk_, *id);
  const std::string masha_key = KeyAtAlice(kMashaAtAlice);
  using Op = std::function<Status()>;
  const std::vector<std::pair<const char*, Op>> ops = {
      {"add", [&] { return bob_desk_->AddMembers(*id, {kCarolAtBob}); }},
      {"remove", [&] { return bob_desk_->RemoveMember(*id, masha_key); }},
      {"admin", [&] { return bob_desk_->SetMemberAdmin(*id, masha_key, true); }},
      {"rename", [&] { return bob_desk_->RenameGroup(*id, "С ноутбука"); }},
      {"leave", [&] { return bob_desk_->LeaveGroup(*id); }},
  };
  const size_t lines = EngineInternals::Messages(*bob_desk_, chat).size();
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    ExpectErr(op(), ErrGroupPhone());
    EXPECT_EQ(bob_desk_->Group(*id).first, before);
    EXPECT_EQ(Ver(*bob_desk_, *id), ver);
    EXPECT_EQ(EngineInternals::Messages(*bob_desk_, chat).size(), lines);
    EXPECT_EQ(EngineInternals::Outbox(*bob_desk_).size(), rows);
  }

  // The phone reaches every member: it renames, and the desktop takes it.
  d.emplace(*bob_desk_);
  ASSERT_TRUE(bob_->RenameGroup(*id, "С телефона"));
  ASSERT_TRUE(WaitUntil([&] {
    return alice_->Group(*id).first.Name == "С телефона" && bob_desk_->Group(*id).first.Name == "С телефона";
  }));
  EXPECT_EQ(Ver(*bob_desk_, *id), ver + 1);
}

// Alice's account write fails during each operation: the operation fails,
// and the text she sends next reaches Bob while his group stays as it was
// (nothing of the change was queued before it). After a reopen Alice holds
// the first version still.
TEST_F(GroupMembersExchangeTest, EditWhoseAccountWriteFailedReachesNobody) {
  std::optional<Running> a;
  a.emplace(*alice_);
  Running b(*bob_);
  Running c(*carol_);
  const std::optional<std::string> id = GroupWithBob();
  ASSERT_TRUE(id);
  const std::string chat = "g" + *id;
  const std::string bob_key = KeyAtAlice(kBobAtAlice);
  const engine::Group at_bob = bob_->Group(*id).first;
  using Op = std::function<Status()>;
  const std::vector<std::pair<const char*, Op>> ops = {
      {"add", [&] { return alice_->AddMembers(*id, {kCarolAtAlice}); }},
      {"remove", [&] { return alice_->RemoveMember(*id, bob_key); }},
      {"admin", [&] { return alice_->SetMemberAdmin(*id, bob_key, true); }},
      {"rename", [&] { return alice_->RenameGroup(*id, "Не записано"); }},
      {"leave", [&] { return alice_->LeaveGroup(*id); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    disk_->Inject({.op = DiskOp::kWrite, .names = {"account"}});
    Status s = op();
    disk_->Heal();
    EXPECT_FALSE(s);
    EXPECT_EQ(Ver(*alice_, *id), 1);
    const std::string marker = std::string("после ") + name;
    ASSERT_TRUE(alice_->SendText(chat, marker));
    ASSERT_TRUE(WaitUntil([&] { return HasText(*bob_, chat, marker); }));
    const engine::Group now = bob_->Group(*id).first;
    EXPECT_EQ(now.Members, at_bob.Members);
    EXPECT_EQ(now.Name, at_bob.Name);
    EXPECT_FALSE(HasKey(*bob_, chat, "sys.grp.left"));
    EXPECT_EQ(Ver(*bob_, *id), 1);
    EXPECT_FALSE(carol_->Group(*id).second);
  }
  ASSERT_TRUE(a->Stop());
  a.reset();
  alice_->Close();
  alice_ = Open();
  ASSERT_TRUE(alice_);
  EXPECT_EQ(Ver(*alice_, *id), 1);
  EXPECT_FALSE(alice_->Group(*id).first.Left);
  EXPECT_EQ(alice_->Group(*id).first.Members.size(), 2u);
}

}  // namespace
}  // namespace zelvo::engine
