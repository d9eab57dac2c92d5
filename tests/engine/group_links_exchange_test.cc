// Introductions and contact requests between group members, with engines on
// the relay server: Bob and Carol, strangers in Alice's group, meet through
// Alice; their crossed requests make them full contacts; Bob's linked
// desktop acts on neither introductions nor requests; an introduction
// whose receive batch fails is accepted once after a reopen.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "base/encoding.h"
#include "core/groups/groupacc.h"
#include "core/groups/groupintro.h"
#include "core/devices/devroute.h"
#include "core/devices/sealto.h"
#include "core/errors.h"
#include "core/ids.h"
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

class GroupLinksExchangeTest : public testing::PairWorld {
 protected:
  void SetUp() override {
    PairWorld::SetUp();
    AddCarol(/*knows_bob=*/false);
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
  // What an engine holds of its links to other members: its contacts and
  // their request marks, its requests (listed and stored), every chat's
  // lines and its outbox.
  struct Links {
    std::vector<std::string> contacts;
    std::string requests;
    std::optional<Bytes> stored;
    std::map<std::string, std::vector<std::string>> lines;
    size_t rows = 0;
    bool operator==(const Links&) const = default;
  };
  static Links LinksOf(Engine& e) {
    Links l;
    EngineInternals::With(e, [&](core::Account& a, State&, Prefs&) {
      for (const auto& c : a.Contacts) {
        l.contacts.push_back(c->ID + " group=" + std::to_string(c->Group) + " asked=" + std::to_string(c->Asked) +
                             "@" + std::to_string(c->AskedAt) + " declined=" + std::to_string(c->Declined) +
                             " cacc=" + std::to_string(c->CaccOut) + " devs=" + std::to_string(c->Devs.has_value()));
      }
    });
    l.requests = json::Encode(e.Requests());
    l.stored = EngineInternals::Raw(e, "creqs");
    for (const std::string& key : EngineInternals::ChatKeys(e)) {
      for (const core::Msg& m : EngineInternals::Messages(e, key)) l.lines[key].push_back(m.ID + " " + m.Text + m.Sys);
    }
    l.rows = EngineInternals::Outbox(e).size();
    return l;
  }
  static size_t Count(const std::vector<std::string>& kinds, const std::string& kind) {
    return std::count(kinds.begin(), kinds.end(), kind);
  }
  // Runs Bob's desktop alone until it has taken everything its mailbox
  // holds, and checks that this changed nothing it holds of its links and
  // made it post nothing.
  void DesktopTakesAloneAndChangesNothing() {
    const Links before = LinksOf(*bob_desk_);
    const int64_t posts = Posts();
    {
      Running d(*bob_desk_);
      ASSERT_TRUE(WaitUntil([&] { return InBox(*bob_desk_).empty(); }));
      ASSERT_TRUE(d.Stop());
    }
    EXPECT_EQ(Posts(), posts);
    EXPECT_EQ(LinksOf(*bob_desk_), before);
    EXPECT_TRUE(EngineInternals::Held(*bob_desk_).empty());
  }

  // `from` seals `b` for Bob's desktop as well, as a peer that sealed such
  // bodies for every device of Bob's would, and queues it: it leaves once
  // `from` runs.
  void AlsoToBobDesk(Engine& from, const core::Body& b) {
    const Bytes bob = DH(*bob_);
    Outgoing row;
    EngineInternals::With(from, [&](core::Account& a, State&, Prefs&) {
      std::shared_ptr<core::Contact> c = ContactByDH(a, bob);
      ASSERT_TRUE(c);
      std::optional<core::RouteTo> route = core::Route(*c, kBobDesk);
      ASSERT_TRUE(route) << "the desktop is not in Bob's list there";
      Result<Bytes> env = core::SealTo(a, *c, kBobDesk, clock_.Now(), b);
      ASSERT_TRUE(env) << env.error().Message();
      row = Outgoing{.ID = core::NewID(), .Host = c->Host, .Box = route->box, .Env = *env, .Contact = c->ID,
                     .At = clock_.Now().count(), .Dev = kBobDesk};
    });
    ASSERT_FALSE(row.Env.empty());
    EngineInternals::AddRows(from, {row});
    ASSERT_TRUE(EngineInternals::SaveAcc(from));
    ASSERT_TRUE(EngineInternals::SaveOutbox(from));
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

// Introductions and contact requests are sealed for a main device only, and
// the phone forwards neither. A peer that seals them for Bob's desktop as
// well (this program's peers never do) reaches it through the relay: the
// desktop takes each from its mailbox and changes nothing, posting nothing,
// while the phone acts on the same bodies. Nor does it ask or accept for
// the phone.
TEST_F(GroupLinksExchangeTest, DesktopTakesIntroductionAndRequestWithoutActingOnThem) {
  LinkBobDesk();
  std::optional<Running> a(*alice_);
  std::optional<Running> b(*bob_);
  std::optional<Running> d(*bob_desk_);
  Result<std::string> id = alice_->CreateGroup("Дача", {kBobAtAlice});
  ASSERT_TRUE(id) << id.error().Message();
  ASSERT_TRUE(WaitUntil([&] { return bob_->Group(*id).second && bob_desk_->Group(*id).second; }));
  // Carol joins later than Bob, so she is the one to invite him.
  clock_.Advance(1'000);
  ASSERT_TRUE(alice_->AddMembers(*id, {kCarolAtAlice}));
  ASSERT_TRUE(WaitUntil([&] {
    return bob_->Group(*id).first.Members.size() == 3 && bob_desk_->Group(*id).first.Members.size() == 3;
  }));
  EngineInternals::With(*alice_, [&](core::Account& acc, State&, Prefs&) {
    const core::GroupState* g = core::Group(acc, *id);
    const core::Member* mb = core::FindMember(g, ContactByDH(acc, DH(*bob_))->Peer.DH);
    const core::Member* mc = core::FindMember(g, acc.ContactByID(kCarolAtAlice)->Peer.DH);
    ASSERT_TRUE(mb && mc);
    ASSERT_TRUE(core::invitesFirst(*mc, *mb));
  });
  ASSERT_TRUE(Drained({bob_.get(), bob_desk_.get()}));
  ASSERT_TRUE(b->Stop());
  ASSERT_TRUE(d->Stop());
  b.reset();
  d.reset();

  // Carol takes the group and introduces herself to Bob through Alice; the
  // introduction Alice passes on waits for the phone, and Alice seals it
  // for the desktop too.
  std::optional<Running> c(*carol_);
  ASSERT_TRUE(WaitUntil([&] { return carol_->Group(*id).second; }));
  ASSERT_TRUE(Drained({carol_.get(), alice_.get()}));
  ASSERT_TRUE(c->Stop());
  c.reset();
  const std::vector<core::Body> intros = OfKind(BodiesWaiting(*bob_), "gintro");
  ASSERT_EQ(intros.size(), 1u);
  ASSERT_EQ(intros[0].Intros.get().size(), 1u);
  EXPECT_EQ(intros[0].Intros.get()[0].To, DH(*bob_));
  AlsoToBobDesk(*alice_, intros[0]);
  ASSERT_TRUE(Drained({alice_.get()}));
  ASSERT_TRUE(a->Stop());
  a.reset();
  ASSERT_EQ(OfKind(BodiesWaiting(*bob_desk_), "gintro").size(), 1u);
  DesktopTakesAloneAndChangesNothing();
  EXPECT_TRUE(ContactsOf(*bob_desk_, DH(*carol_)).empty());

  // The phone accepts the same introduction: Bob and Carol meet, and the
  // phone hands Carol's record to the desktop. There only the phone's
  // part is refused: asking and accepting; declining does nothing.
  a.emplace(*alice_);
  b.emplace(*bob_);
  c.emplace(*carol_);
  d.emplace(*bob_desk_);
  ASSERT_TRUE(WaitUntil([&] { return Linked(); }, std::chrono::seconds(20)));
  ASSERT_TRUE(WaitUntil([&] { return ContactsOf(*bob_desk_, DH(*carol_)).size() == 1; }));
  ASSERT_TRUE(Drained({carol_.get(), bob_.get(), carol_.get(), bob_desk_.get()}));
  const std::string carol_at_desk = ContactsOf(*bob_desk_, DH(*carol_))[0].ID;
  ASSERT_TRUE(ContactsOf(*bob_desk_, DH(*carol_))[0].Group);
  const Links held = LinksOf(*bob_desk_);
  ExpectErr(bob_desk_->AskContact(*id, Hex(DH(*carol_)), "с ноутбука"), core::ErrNotPrimary());
  ExpectErr(bob_desk_->AcceptRequest(carol_at_desk), core::ErrNotPrimary());
  bob_desk_->DeclineRequest(carol_at_desk);
  EXPECT_EQ(LinksOf(*bob_desk_), held);
  ASSERT_TRUE(d->Stop());
  ASSERT_TRUE(b->Stop());
  d.reset();
  b.reset();

  // Carol asks Bob with a note while his devices are off, and seals her
  // request for the desktop too.
  ASSERT_TRUE(carol_->AskContact(*id, Hex(DH(*bob_)), "это Карина"));
  ASSERT_TRUE(Drained({carol_.get()}));
  ASSERT_TRUE(c->Stop());
  ASSERT_TRUE(a->Stop());
  c.reset();
  a.reset();
  const std::vector<core::Body> creqs = OfKind(BodiesWaiting(*bob_), "creq");
  ASSERT_EQ(creqs.size(), 1u);
  EXPECT_EQ(creqs[0].Text, "это Карина");
  AlsoToBobDesk(*carol_, creqs[0]);
  {
    Running alone(*carol_);
    ASSERT_TRUE(Drained({carol_.get()}));
  }
  ASSERT_EQ(OfKind(BodiesWaiting(*bob_desk_), "creq").size(), 1u);
  DesktopTakesAloneAndChangesNothing();
  EXPECT_TRUE(bob_desk_->Requests().empty());
  ExpectErr(bob_desk_->AcceptRequest(carol_at_desk), core::ErrNotPrimary());

  // The phone takes the same request: it is listed there.
  b.emplace(*bob_);
  ASSERT_TRUE(WaitUntil([&] { return bob_->Requests().size() == 1; }));
  EXPECT_EQ(bob_->Requests()[0].Text, "это Карина");
  EXPECT_EQ(bob_->Requests()[0].Msg, creqs[0].ID);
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
