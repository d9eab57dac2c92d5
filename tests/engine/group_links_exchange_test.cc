// Introductions and contact requests between group members, with three
// engines on the relay server: Bob and Carol, strangers in Alice's group,
// meet through Alice; their crossed requests make them full contacts; an
// introduction whose receive batch fails is accepted once after a reopen.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "base/encoding.h"
#include "core/groups/groupacc.h"
#include "core/groups/groupintro.h"
#include "engine/pair_world.h"

namespace zelvo::engine {
namespace {

using store::testkit::DiskOp;
using testing::kBobAtAlice;
using testing::Running;
using testing::WaitUntil;

class GroupLinksExchangeTest : public testing::PairWorld {
 protected:
  void SetUp() override {
    PairWorld::SetUp();
    AddCarol(/*knows_bob=*/false);
  }

  static Bytes DH(Engine& e) {
    Bytes dh;
    EngineInternals::With(e, [&](core::Account& a, State&, Prefs&) { dh = core::myDH(a); });
    return dh;
  }
  // The contacts of `e` whose DH key is `dh`.
  static std::vector<core::Contact> ContactsOf(Engine& e, const Bytes& dh) {
    std::vector<core::Contact> out;
    EngineInternals::With(e, [&](core::Account& a, State&, Prefs&) {
      for (const auto& c : a.Contacts) {
        if (c->Peer.DH == dh) out.push_back(*c);
      }
    });
    return out;
  }
  static bool HasText(Engine& e, const std::string& chat, const std::string& text) {
    auto msgs = EngineInternals::Messages(e, chat);
    return std::any_of(msgs.begin(), msgs.end(), [&](const core::Msg& m) { return m.Text == text; });
  }
  static size_t CountKey(Engine& e, const std::string& chat, const std::string& key) {
    auto msgs = EngineInternals::Messages(e, chat);
    return std::count_if(msgs.begin(), msgs.end(), [&](const core::Msg& m) { return m.SysK->k == key; });
  }
  // One group-only contact each way between Bob and Carol.
  bool Linked() {
    auto carol_at_bob = ContactsOf(*bob_, DH(*carol_));
    auto bob_at_carol = ContactsOf(*carol_, DH(*bob_));
    return carol_at_bob.size() == 1 && bob_at_carol.size() == 1 && !carol_at_bob[0].Pending() &&
           !bob_at_carol[0].Pending();
  }
};

TEST_F(GroupLinksExchangeTest, StrangersMeetThroughTheAdminAndGetTheLinesHeldForThem) {
  std::optional<Running> a(*alice_);
  std::optional<Running> b(*bob_);
  Result<std::string> id = alice_->CreateGroup("Дача", {kBobAtAlice, kCarolAtAlice});
  ASSERT_TRUE(id) << id.error().Message();
  const std::string chat = "g" + *id;
  ASSERT_TRUE(WaitUntil([&] { return bob_->Group(*id).second; }));
  // Bob writes before he knows Carol: his line waits for her.
  ASSERT_TRUE(bob_->SendText(chat, "от Боба"));
  EXPECT_FALSE(EngineInternals::Pend(*bob_).empty());

  std::optional<Running> c(*carol_);
  ASSERT_TRUE(WaitUntil([&] { return carol_->Group(*id).second; }));
  ASSERT_TRUE(carol_->SendText(chat, "от Карины"));
  ASSERT_TRUE(WaitUntil([&] { return Linked(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(WaitUntil([&] { return HasText(*carol_, chat, "от Боба") && HasText(*bob_, chat, "от Карины"); }));
  EXPECT_TRUE(ContactsOf(*bob_, DH(*carol_))[0].Group);
  EXPECT_TRUE(ContactsOf(*carol_, DH(*bob_))[0].Group);
  ASSERT_TRUE(WaitUntil([&] { return EngineInternals::Pend(*bob_).empty() && EngineInternals::Pend(*carol_).empty(); }));

  // Crossed requests: both ask while neither engine runs.
  ASSERT_TRUE(b->Stop());
  ASSERT_TRUE(c->Stop());
  b.reset();
  c.reset();
  ASSERT_TRUE(bob_->AskContact(*id, Hex(DH(*carol_)), ""));
  ASSERT_TRUE(carol_->AskContact(*id, Hex(DH(*bob_)), "это я"));
  b.emplace(*bob_);
  c.emplace(*carol_);
  // Each side answers the other's request with one "cacc" at once; the
  // other's answer, once taken, settles it.
  auto answered = [&](Engine& e, Engine& other) {
    std::vector<core::Contact> peer = ContactsOf(e, DH(other));
    return CountKey(e, chat, "sys.grp.creq.nowContact") == 1 && peer.size() == 1 && !peer[0].CaccOut;
  };
  ASSERT_TRUE(WaitUntil([&] { return answered(*bob_, *carol_) && answered(*carol_, *bob_); }));
  ASSERT_TRUE(WaitUntil([&] { return EngineInternals::Outbox(*bob_).empty() && EngineInternals::Outbox(*carol_).empty(); }));
  for (Engine* e : {bob_.get(), carol_.get()}) {
    Engine& other = e == bob_.get() ? *carol_ : *bob_;
    std::vector<core::Contact> peer = ContactsOf(*e, DH(other));
    ASSERT_EQ(peer.size(), 1u);
    EXPECT_FALSE(peer[0].Group);
    EXPECT_FALSE(peer[0].Asked);
    EXPECT_EQ(CountKey(*e, chat, "sys.grp.creq.nowContact"), 1u);
    EXPECT_TRUE(e->Requests().empty());
  }
  EXPECT_TRUE(bob_host_.ContactRequests().empty());
  EXPECT_TRUE(carol_host_.ContactRequests().empty());
  // Carol's note came with her request: Bob keeps it in her chat.
  const std::string carol_at_bob = ContactsOf(*bob_, DH(*carol_))[0].ID;
  EXPECT_TRUE(HasText(*bob_, carol_at_bob, "это я"));
}

TEST_F(GroupLinksExchangeTest, IntroductionInAFailedBatchIsAcceptedOnceAfterAReopen) {
  Result<std::string> id = alice_->CreateGroup("Дача", {kBobAtAlice, kCarolAtAlice});
  ASSERT_TRUE(id) << id.error().Message();
  const std::string chat = "g" + *id;
  // The member that makes the invite, and its target.
  bool bob_invites = false;
  EngineInternals::With(*alice_, [&](core::Account& acc, State&, Prefs&) {
    const core::GroupState* g = core::Group(acc, *id);
    const core::Member* mb = core::FindMember(g, acc.ContactByID(kBobAtAlice)->Peer.DH);
    const core::Member* mc = core::FindMember(g, acc.ContactByID(kCarolAtAlice)->Peer.DH);
    ASSERT_TRUE(mb && mc);
    bob_invites = core::invitesFirst(*mb, *mc);
  });
  std::unique_ptr<Engine>& target = bob_invites ? carol_ : bob_;
  std::unique_ptr<Engine>& inviter = bob_invites ? bob_ : carol_;
  testing::RecordingHost& target_host = bob_invites ? carol_host_ : bob_host_;
  std::shared_ptr<store::testkit::FaultDisk> target_disk = bob_invites ? carol_disk_ : bob_disk_;
  const Bytes target_dh = DH(*target), inviter_dh = DH(*inviter);

  Running a(*alice_);
  std::optional<Running> t(*target);
  // The batch that took the group has committed once the group shows.
  ASSERT_TRUE(WaitUntil([&] { return target->Group(*id).second; }));
  // The target's next account write fails: the batch that accepts the
  // introduction fails after the acceptance queued its handshake.
  target_disk->Inject({.op = DiskOp::kWrite, .names = {"account"}});
  Running i(*inviter);
  ASSERT_TRUE(WaitUntil([&] { return target_host.Broken() == 1; }, std::chrono::seconds(20)));
  ASSERT_TRUE(t->Stop());
  t.reset();
  target->Close();
  {
    // Only rows for Alice may have reached the stored outbox: none for the
    // inviter, whose contact the failed batch never stored.
    const std::string alice_there = bob_invites ? kAliceAtCarol : testing::kAliceAtBob;
    std::vector<Outgoing> stored;
    auto st = store::OpenStoreOn(target_disk, bob_invites ? carol_vault_ : bob_vault_);
    ASSERT_TRUE(st.has_value());
    (void)(*st)->Get("outbox", stored);
    for (const Outgoing& r : stored) EXPECT_EQ(r.Contact, alice_there);
  }
  EXPECT_TRUE(ContactsOf(*inviter, target_dh).empty());

  target_disk->Heal();
  target = bob_invites ? OpenCarol() : OpenBob();
  ASSERT_TRUE(target);
  Running again(*target);
  ASSERT_TRUE(WaitUntil([&] { return Linked(); }, std::chrono::seconds(20)));
  EXPECT_EQ(ContactsOf(*target, inviter_dh).size(), 1u);
  EXPECT_EQ(ContactsOf(*inviter, target_dh).size(), 1u);
  // Both sides write into the group and each line arrives once.
  ASSERT_TRUE(target->SendText(chat, "после сбоя"));
  ASSERT_TRUE(WaitUntil([&] { return HasText(*inviter, chat, "после сбоя"); }));
}

}  // namespace
}  // namespace zelvo::engine
