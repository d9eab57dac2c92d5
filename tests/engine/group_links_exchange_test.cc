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
using testing::kEventWait;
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
      for (const core::Msg& m : EngineInternals::Messages(e, key)) l.lines[key].push_back(m.ID.str() + " " + m.Text.str() + m.Sys.str());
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
    ASSERT_TRUE(EngineInternals::Outbox(*bob_desk_).empty()) << "the desktop has rows of its own to post";
    const Links before = LinksOf(*bob_desk_);
    const int64_t posts = Posts();
    {
      Running d(*bob_desk_);
      ASSERT_TRUE(WaitUntil([&] { return InBox(*bob_desk_).empty(); }, kEventWait));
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
  ASSERT_TRUE(WaitUntil([&] { return bob_->Group(*id).second && bob_desk_->Group(*id).second; }, kEventWait));
  // Carol joins later than Bob, so she is the one to invite him.
  clock_.Advance(1'000);
  ASSERT_TRUE(alice_->AddMembers(*id, {kCarolAtAlice}));
  ASSERT_TRUE(WaitUntil([&] {
    return bob_->Group(*id).first.Members.size() == 3 && bob_desk_->Group(*id).first.Members.size() == 3;
  }, kEventWait));
  EngineInternals::With(*alice_, [&](core::Account& acc, State&, Prefs&) {
    const core::GroupState* g = core::Group(acc, *id);
    const core::Member* mb = core::FindMember(g, acc.ContactByID(kBobAtAlice)->Peer.DH);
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
  ASSERT_TRUE(WaitUntil([&] { return carol_->Group(*id).second; }, kEventWait));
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
  ASSERT_TRUE(WaitUntil([&] { return Linked(); }, kEventWait));
  ASSERT_TRUE(WaitUntil([&] { return ContactsOf(*bob_desk_, DH(*carol_)).size() == 1; }, kEventWait));
  ASSERT_TRUE(Drained({carol_.get(), bob_.get(), carol_.get(), bob_desk_.get()}));
  ASSERT_TRUE(d->Stop());
  ASSERT_TRUE(b->Stop());
  d.reset();
  b.reset();
  const std::string carol_at_desk = ContactsOf(*bob_desk_, DH(*carol_))[0].ID;
  ASSERT_TRUE(ContactsOf(*bob_desk_, DH(*carol_))[0].Group);
  const Links held = LinksOf(*bob_desk_);
  ExpectErr(bob_desk_->AskContact(*id, Hex(DH(*carol_)), "с ноутбука"), core::ErrNotPrimary());
  ExpectErr(bob_desk_->AcceptRequest(carol_at_desk), core::ErrNotPrimary());
  bob_desk_->DeclineRequest(carol_at_desk);
  EXPECT_EQ(LinksOf(*bob_desk_), held);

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
  ASSERT_TRUE(WaitUntil([&] { return bob_->Requests().size() == 1; }, kEventWait));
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
  ASSERT_TRUE(WaitUntil([&] { return target->Group(*id).second; }, kEventWait));
  // The target's next account write fails: the batch that accepts the
  // introduction fails after the acceptance queued its handshake.
  target_disk->Inject({.op = DiskOp::kWrite, .names = {"account"}});
  Running i(*inviter);
  ASSERT_TRUE(WaitUntil([&] { return target_host.Broken() == 1; }, kEventWait));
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
  ASSERT_TRUE(WaitUntil([&] { return Linked(); }, kEventWait));
  EXPECT_EQ(ContactsOf(*target, inviter_dh).size(), 1u);
  EXPECT_EQ(ContactsOf(*inviter, target_dh).size(), 1u);
  // Both sides write into the group and each line arrives once.
  ASSERT_TRUE(target->SendText(chat, "после сбоя"));
  ASSERT_TRUE(WaitUntil([&] { return HasText(*inviter, chat, "после сбоя"); }, kEventWait));
}

// Alice's group with Bob and Carol, strangers to each other, and Masha, a
// contact of everyone; Alice's phone has a linked desktop.
class FourMembersTest : public GroupLinksExchangeTest {
 protected:
  void SetUp() override {
    GroupLinksExchangeTest::SetUp();
    AddMasha();
    LinkAliceDesk();
    // Bob and Carol take turns running: their mailboxes are open all along.
    ASSERT_TRUE(EngineInternals::EnsureBox(*bob_));
    ASSERT_TRUE(EngineInternals::EnsureBox(*carol_));
  }
  void TearDown() override {
    for (auto* r : {&a_, &b_, &c_, &m_, &ad_}) r->reset();
    GroupLinksExchangeTest::TearDown();
  }

  std::optional<Running>& RunOf(Engine& e) { return &e == bob_.get() ? b_ : c_; }
  // The line `e` (Bob's or Carol's) writes before they meet.
  std::string Mark(Engine& e) { return &e == bob_.get() ? "от Боба" : "от Карины"; }

  // What Masha holds of her links to the others: her contacts and their
  // request marks, her requests listed and stored.
  std::tuple<std::vector<std::string>, std::string, std::optional<Bytes>> MashasLinks() {
    Links l = LinksOf(*masha_);
    return {l.contacts, l.requests, l.stored};
  }

  // Alice makes the group. Bob and Carol each write into it before they
  // know each other, so that each line is held for the other, and meet
  // through Alice; every engine runs afterwards. Gives the group's ID.
  std::string Meet() {
    a_.emplace(*alice_);
    m_.emplace(*masha_);
    ad_.emplace(*alice_desk_);
    Result<std::string> id = alice_->CreateGroup("Дача", {kBobAtAlice, kCarolAtAlice, kMashaAtAlice});
    EXPECT_TRUE(id) << id.error().Message();
    if (!id) return "";
    chat_ = "g" + *id;
    bool bob_invites = false;
    EngineInternals::With(*alice_, [&](core::Account& acc, State&, Prefs&) {
      const core::GroupState* g = core::Group(acc, *id);
      const core::Member* mb = core::FindMember(g, acc.ContactByID(kBobAtAlice)->Peer.DH);
      const core::Member* mc = core::FindMember(g, acc.ContactByID(kCarolAtAlice)->Peer.DH);
      EXPECT_TRUE(mb && mc);
      bob_invites = mb && mc && core::invitesFirst(*mb, *mc);
    });
    Engine& inviter = bob_invites ? *bob_ : *carol_;
    Engine& target = bob_invites ? *carol_ : *bob_;
    EXPECT_TRUE(Drained({alice_.get()}));
    EXPECT_TRUE(WaitUntil([&] { return masha_->Group(*id).second && alice_desk_->Group(*id).second; }, kEventWait));

    // The target writes first: nothing tells it of the inviter yet.
    RunOf(target).emplace(target);
    EXPECT_TRUE(WaitUntil([&] { return target.Group(*id).second; }, kEventWait));
    EXPECT_TRUE(target.SendText(chat_, Mark(target)));
    EXPECT_FALSE(EngineInternals::Pend(target).empty());
    EXPECT_TRUE(Drained({&target}));
    RunOf(target).reset();
    // Alice is away: the inviter's introduction waits for her, and so its
    // line waits for the target.
    a_.reset();
    RunOf(inviter).emplace(inviter);
    EXPECT_TRUE(WaitUntil([&] { return inviter.Group(*id).second; }, kEventWait));
    EXPECT_TRUE(inviter.SendText(chat_, Mark(inviter)));
    EXPECT_FALSE(EngineInternals::Pend(inviter).empty());
    EXPECT_TRUE(Drained({&inviter}));
    a_.emplace(*alice_);
    EXPECT_TRUE(Drained({alice_.get()}));
    // Alice passed one introduction on to the target.
    EXPECT_EQ(OfKind(BodiesWaiting(target), "gintro").size(), 1u);
    RunOf(target).emplace(target);
    EXPECT_TRUE(WaitUntil([&] { return Linked(); }, kEventWait));
    // Each side's held line reaches the other.
    EXPECT_TRUE(WaitUntil(
        [&] { return HasText(inviter, chat_, Mark(target)) && HasText(target, chat_, Mark(inviter)); }, kEventWait));
    EXPECT_TRUE(WaitUntil(
        [&] { return EngineInternals::Pend(*bob_).empty() && EngineInternals::Pend(*carol_).empty(); }, kEventWait));
    EXPECT_TRUE(Drained({bob_.get(), carol_.get(), bob_.get(), alice_.get(), masha_.get(), alice_desk_.get()}));
    return *id;
  }

  std::optional<Running> a_, b_, c_, m_, ad_;
  std::string chat_;
};

TEST_F(FourMembersTest, StrangersMeetThroughTheAdminGetTheHeldLinesAndTheirCrossedRequestsMakeThemContacts) {
  const auto masha_before = MashasLinks();
  const std::string id = Meet();
  ASSERT_FALSE(id.empty());
  // Each side's line reached the other once they met; Masha, Alice and
  // her desktop had both at once.
  EXPECT_TRUE(HasText(*carol_, chat_, Mark(*bob_)));
  EXPECT_TRUE(HasText(*bob_, chat_, Mark(*carol_)));
  for (Engine* e : {masha_.get(), alice_.get(), alice_desk_.get()}) {
    EXPECT_TRUE(HasText(*e, chat_, Mark(*bob_)));
    EXPECT_TRUE(HasText(*e, chat_, Mark(*carol_)));
  }
  EXPECT_TRUE(ContactsOf(*bob_, DH(*carol_))[0].Group);
  EXPECT_TRUE(ContactsOf(*carol_, DH(*bob_))[0].Group);

  // Crossed requests, made while neither runs. Bob's goes out first;
  // Carol, taking it, answers at once with one "cacc" after her own.
  b_.reset();
  c_.reset();
  ASSERT_TRUE(bob_->AskContact(id, Hex(DH(*carol_)), ""));
  ASSERT_TRUE(carol_->AskContact(id, Hex(DH(*bob_)), "это я"));
  {
    Running b(*bob_);
    ASSERT_TRUE(Drained({bob_.get()}));
  }
  {
    Running c(*carol_);
    ASSERT_TRUE(WaitUntil([&] { return CountKey(*carol_, chat_, "sys.grp.creq.nowContact") == 1; }, kEventWait));
    ASSERT_TRUE(Drained({carol_.get()}));
  }
  std::vector<core::Body> waiting = BodiesWaiting(*bob_);
  EXPECT_EQ(OfKind(waiting, "creq").size(), 1u);
  EXPECT_EQ(OfKind(waiting, "cacc").size(), 1u);
  // Bob takes both: he answers Carol's request with one "cacc" of his own.
  {
    Running b(*bob_);
    ASSERT_TRUE(WaitUntil([&] { return CountKey(*bob_, chat_, "sys.grp.creq.nowContact") == 1; }, kEventWait));
    ASSERT_TRUE(Drained({bob_.get()}));
  }
  waiting = BodiesWaiting(*carol_);
  EXPECT_EQ(OfKind(waiting, "cacc").size(), 1u);
  EXPECT_TRUE(OfKind(waiting, "creq").empty());
  b_.emplace(*bob_);
  c_.emplace(*carol_);
  ASSERT_TRUE(Drained({carol_.get(), bob_.get(), carol_.get()}));
  for (Engine* e : {bob_.get(), carol_.get()}) {
    Engine& other = e == bob_.get() ? *carol_ : *bob_;
    std::vector<core::Contact> peer = ContactsOf(*e, DH(other));
    ASSERT_EQ(peer.size(), 1u);
    EXPECT_FALSE(peer[0].Group);
    EXPECT_FALSE(peer[0].Asked);
    EXPECT_FALSE(peer[0].CaccOut);
    EXPECT_EQ(CountKey(*e, chat_, "sys.grp.creq.nowContact"), 1u);
    EXPECT_TRUE(e->Requests().empty());
    if (std::optional<Bytes> stored = EngineInternals::Raw(*e, "creqs")) {
      auto kept = json::Decode<std::vector<ContactRequest>>(
          std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
      ASSERT_TRUE(kept);
      EXPECT_TRUE(kept->empty());
    }
  }
  EXPECT_TRUE(bob_host_.ContactRequests().empty());
  EXPECT_TRUE(carol_host_.ContactRequests().empty());
  // Carol's note came with her request: Bob keeps it in her chat.
  EXPECT_TRUE(HasText(*bob_, ContactsOf(*bob_, DH(*carol_))[0].ID, "это я"));

  // Masha was neither introduced nor changed, and still gets the group's
  // lines.
  ASSERT_TRUE(bob_->SendText(chat_, "после знакомства"));
  ASSERT_TRUE(WaitUntil([&] { return HasText(*masha_, chat_, "после знакомства"); }, kEventWait));
  EXPECT_EQ(MashasLinks(), masha_before);
  EXPECT_TRUE(masha_host_.ContactRequests().empty());
}

// Carol asks Bob, her group-only contact, with a note; Bob accepts. The
// note lands in Carol's chat under the request's ID, or under a new one
// when Bob's chat already has that ID.
class FourMembersNoteTest : public FourMembersTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FourMembersNoteTest, RequestWithANoteIsNoticedAndAcceptedWithItsNote) {
  const bool taken = GetParam();
  const auto masha_before = MashasLinks();
  const std::string id = Meet();
  ASSERT_FALSE(id.empty());
  auto notices = [&] {
    std::vector<Notice> all = bob_host_.Notices();
    return std::count_if(all.begin(), all.end(), [&](const Notice& n) { return n.Chat == chat_ && !n.Quiet; });
  };
  // Stopped, Bob has raised every notice of what came before.
  b_.reset();
  const auto noticed = notices();
  b_.emplace(*bob_);
  const std::string carol_at_bob = ContactsOf(*bob_, DH(*carol_))[0].ID;

  ASSERT_TRUE(carol_->AskContact(id, Hex(DH(*bob_)), "напиши мне"));
  ASSERT_TRUE(WaitUntil([&] { return bob_->Requests().size() == 1; }, kEventWait));
  ASSERT_TRUE(Drained({carol_.get(), bob_.get()}));
  const ContactRequest req = bob_->Requests()[0];
  EXPECT_EQ(req.Contact, carol_at_bob);
  EXPECT_EQ(req.Group, id);
  EXPECT_EQ(req.Text, "напиши мне");
  ASSERT_FALSE(req.Msg.empty());
  EXPECT_EQ(CountKey(*bob_, chat_, "sys.grp.creq.wantsWrite"), 1u);
  ASSERT_TRUE(WaitUntil([&] { return notices() > noticed && !bob_host_.ContactRequests().empty(); }, kEventWait));
  ASSERT_TRUE(Drained({carol_.get(), bob_.get()}));
  b_.reset();
  EXPECT_EQ(notices(), noticed + 1);
  b_.emplace(*bob_);
  EXPECT_EQ(bob_host_.ContactRequests().size(), 1u);
  EXPECT_EQ(bob_host_.ContactRequests()[0].Text, "напиши мне");

  if (taken) {
    core::Msg mine;
    mine.ID = req.Msg;
    mine.Mine = true;
    mine.Text = "у меня уже есть такой ID";
    ASSERT_TRUE(EngineInternals::AddLine(*bob_, carol_at_bob, mine));
  }
  clock_.Advance(5'000);
  ASSERT_TRUE(bob_->AcceptRequest(carol_at_bob));
  EXPECT_TRUE(bob_->Requests().empty());
  EXPECT_FALSE(ContactsOf(*bob_, DH(*carol_))[0].Group);
  const std::vector<core::Msg> lines = EngineInternals::Messages(*bob_, carol_at_bob);
  auto note = std::find_if(lines.begin(), lines.end(), [](const core::Msg& m) { return m.Text == "напиши мне"; });
  ASSERT_NE(note, lines.end());
  EXPECT_EQ(note->ID == req.Msg, !taken);
  EXPECT_FALSE(note->Mine);
  EXPECT_EQ(note->At, req.At);
  EXPECT_EQ(CountKey(*bob_, carol_at_bob, "sys.grp.creq.accepted"), 1u);

  // Carol takes the answer: Bob is her full contact.
  const std::string bob_at_carol = ContactsOf(*carol_, DH(*bob_))[0].ID;
  ASSERT_TRUE(WaitUntil([&] {
    return !ContactsOf(*carol_, DH(*bob_))[0].Group && CountKey(*carol_, bob_at_carol, "sys.grp.creq.accepted") == 1;
  }, kEventWait));
  EXPECT_EQ(MashasLinks(), masha_before);
}

INSTANTIATE_TEST_SUITE_P(NoteID, FourMembersNoteTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Taken" : "Free"; });

}  // namespace
}  // namespace zelvo::engine
