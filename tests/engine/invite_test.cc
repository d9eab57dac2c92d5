// Invites between two main devices through the relay server: the short
// invite published and fetched, its mailbox closed, the fallbacks, the
// refusals of a linked device before any request, the closing of used or
// expired invite mailboxes, and a first contact made end to end by two
// running engines.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "core/account/invite3.h"
#include "core/errors.h"
#include "core/ids.h"
#include "crypto/random.h"
#include "engine/engine_world.h"
#include "engine/errors.h"
#include "i18n/err.h"
#include "store/mem_disk.h"

namespace zelvo::engine {
namespace {

using store::testkit::FaultDisk;
using testing::EngineWorld;
using testing::RecordingHost;
using testing::WaitUntil;

constexpr char kClose[] = "/v1/box/close";

class InviteTest : public EngineWorld {
 protected:
  void SetUp() override {
    alice_ = OpenAlice();
    auto bob = Engine::OpenOn(bob_disk_, bob_vault_, relay_.Base(), clock_, Options());
    ASSERT_TRUE(alice_ && bob);
    bob_ = std::move(*bob);
    bob_host_.Attach(*bob_);
  }
  std::unique_ptr<Engine> OpenAlice() {
    auto e = Engine::OpenOn(disk_, vault_, relay_.Base(), clock_, Options());
    EXPECT_TRUE(e);
    if (!e) return nullptr;
    host_.Attach(**e);
    return std::move(*e);
  }
  EngineOptions Options() const override {
    EngineOptions o = EngineWorld::Options();
    o.invite_wait = std::chrono::milliseconds(wait_ms_);
    return o;
  }
  int64_t Requests() {
    int64_t n = 0;
    for (const char* path : {"/v1/box/open", "/v1/box/put", "/v1/box/get", "/v1/box/close"}) {
      n += relay_.Requests(path);
    }
    return n;
  }
  static void ExpectErr(const Error& got, const Error& want) { EXPECT_TRUE(got.Is(want)) << got.Message(); }
  void MakeLinked(Engine& e) {
    core::Bundle owner = core::NewAccount().Me->Bundle();
    EngineInternals::With(e, [&](core::Account& a, State&, Prefs&) { a.Owner = owner; });
  }
  // A short invite on the default relay whose mailbox holds `packets`
  // (none: the mailbox is opened empty; -1: never opened).
  std::string ShortText(int packets) {
    core::ShortInvite si{.S = Secret(crypto::Rand(32)), .Hash = crypto::Rand(32), .Host = ""};
    Secret secret = si.BoxSecret();
    if (packets >= 0) {
      relay_.OpenBox(store::testing::Box{ToBytes(secret.view()), core::BoxAddr(secret.view())});
    }
    for (int i = 0; i < packets; ++i) {
      EXPECT_TRUE(store::NewClient(relay_.Base(), relay_.TestMode())
                      .Put({}, core::BoxAddr(secret.view()), Bytes(core::kInvitePacketSize, 9)));
    }
    return si.Encode();
  }

  int64_t wait_ms_ = 20'000;
  std::unique_ptr<Engine> alice_;
  std::shared_ptr<FaultDisk> bob_disk_ = std::make_shared<FaultDisk>(store::NewMemDisk());
  store::testkit::MemVault bob_vault_;
  RecordingHost bob_host_;
  std::unique_ptr<Engine> bob_;
};

TEST_F(InviteTest, MadeAndAcceptedThroughTheRelay) {
  Result<std::string> link = alice_->NewInvite(false);
  ASSERT_TRUE(link) << link.error().Message();
  EXPECT_TRUE(link->starts_with("https://relay.zelvo.test/i#ZL3:")) << *link;

  // The short code is found inside a longer pasted text.
  Result<engine::Contact> bob_view = bob_->AcceptInvite("look: " + *link + " — from Alice", false);
  ASSERT_TRUE(bob_view) << bob_view.error().Message();
  auto [found, ok] = bob_->Contact(bob_view->ID);
  ASSERT_TRUE(ok);
  EXPECT_EQ(found, *bob_view);
  EXPECT_TRUE(found.Pending);  // until Alice's signed hello arrives
  EXPECT_EQ(found.AccountID, "");
  EXPECT_FALSE(found.Code.empty());

  // The hello waits in Bob's outbox for Alice's mailbox.
  std::vector<Outgoing> rows = EngineInternals::Outbox(*bob_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Contact, bob_view->ID);
  EXPECT_EQ(rows[0].Chat, "");
  EXPECT_TRUE(EngineInternals::TakeKick(*bob_));

  // Bob's engine closes the mailbox; a second accept finds it gone.
  ASSERT_TRUE(WaitUntil([&] { return relay_.Requests(kClose) == 1; }));
  Result<engine::Contact> again;
  ASSERT_TRUE(WaitUntil([&] {
    again = bob_->AcceptInvite(*link, false);
    return !again && again.error().Is(ErrInviteGone());
  }));
}

TEST_F(InviteTest, QRInvitesAreShortToo) {
  Result<std::string> link = alice_->NewInvite(true);
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->starts_with("https://relay.zelvo.test/i#ZL3:")) << *link;
}

TEST_F(InviteTest, RelayDownFallsBackToTheLongForm) {
  relay_.faults().Force({.path = ""}, {.status = 503});
  Result<std::string> link = alice_->NewInvite(false);
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->starts_with("https://relay.zelvo.test/i#ZL2:")) << *link;
  Result<std::string> code = alice_->NewInvite(true);
  ASSERT_TRUE(code);
  EXPECT_TRUE(code->starts_with("ZL2:")) << *code;

  // A long invite is accepted without the relay.
  Result<engine::Contact> bob_view = bob_->AcceptInvite(*link, false);
  ASSERT_TRUE(bob_view) << bob_view.error().Message();
  EXPECT_EQ(EngineInternals::OutboxRows(*bob_), 1u);
}

TEST_F(InviteTest, ASlowRelayMeetsTheDeadline) {
  wait_ms_ = 200;
  alice_->Close();
  alice_ = OpenAlice();
  ASSERT_TRUE(alice_);
  relay_.faults().Delay({.path = "/v1/box/put"}, std::chrono::seconds(5));
  Result<std::string> link = alice_->NewInvite(false);
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->starts_with("https://relay.zelvo.test/i#ZL2:")) << *link;
}

TEST_F(InviteTest, FetchOutcomes) {
  struct Case {
    std::string name;
    int packets;
    const Error& want;
  } cases[] = {
      {"never opened", -1, ErrInviteGone()},
      {"empty", 0, ErrInviteGone()},
      {"nothing opens", 2, core::ErrBadInvite()},
  };
  for (const Case& c : cases) {
    Result<engine::Contact> got = bob_->AcceptInvite(ShortText(c.packets), false);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Is(c.want)) << c.name << ": " << got.error().Message();
  }
  Result<engine::Contact> junk = bob_->AcceptInvite("hello there", false);
  ASSERT_FALSE(junk);
  ExpectErr(junk.error(), core::ErrBadInvite());
  EXPECT_EQ(EngineInternals::OutboxRows(*bob_), 0u);
}

TEST_F(InviteTest, LinkedDevicesRefuseBeforeAnyRequest) {
  Result<std::string> link = alice_->NewInvite(false);
  ASSERT_TRUE(link);
  MakeLinked(*bob_);
  relay_.server().ResetRequestCounts();
  for (const std::string& text : {*link, ShortText(-1)}) {
    Result<engine::Contact> got = bob_->AcceptInvite(text, true);
    ASSERT_FALSE(got);
    ExpectErr(got.error(), core::ErrNotPrimary());
  }
  MakeLinked(*alice_);
  Result<std::string> refused = alice_->NewInvite(false);
  ASSERT_FALSE(refused);
  ExpectErr(refused.error(), core::ErrNotPrimary());
  EXPECT_EQ(Requests(), 0);
}

TEST_F(InviteTest, PeerHostsAreHeldToThePeerRule) {
  relay_.server().ResetRequestCounts();
  for (const char* host : {"localhost:1", "127.0.0.1:8080"}) {
    core::ShortInvite si{.S = Secret(crypto::Rand(32)), .Hash = crypto::Rand(32), .Host = host};
    Result<engine::Contact> got = bob_->AcceptInvite(si.Link({}), false);
    ASSERT_FALSE(got) << host;
    EXPECT_TRUE(got.error().Is(i18n::E("err.core.relayAddress"))) << host << ": " << got.error().Message();
  }
  EXPECT_EQ(Requests(), 0);
}

TEST_F(InviteTest, ClosingUsedAndExpiredInviteBoxes) {
  ASSERT_TRUE(alice_->NewInvite(true));   // 10 minutes
  ASSERT_TRUE(alice_->NewInvite(false));  // 166 hours
  auto boxes = [&] {
    size_t n = 0;
    EngineInternals::With(*alice_, [&](core::Account& a, State&, Prefs&) {
      n = a.InviteBoxesDone(ToSeconds(UnixMillis(clock_.Now().count() + 1'000'000'000))).size();
    });
    return n;
  };
  ASSERT_EQ(boxes(), 2u);
  relay_.server().ResetRequestCounts();
  EngineInternals::CloseInviteBoxes(*alice_);  // nothing used or expired yet
  EXPECT_FALSE(EngineInternals::InviteClosing(*alice_));

  clock_.Advance(11 * 60'000);
  EngineInternals::CloseInviteBoxes(*alice_);
  ASSERT_TRUE(WaitUntil([&] { return !EngineInternals::InviteClosing(*alice_); }));
  EXPECT_EQ(relay_.Requests(kClose), 1);
  EXPECT_EQ(boxes(), 1u);  // the QR invite's box is forgotten

  // At most one closing a minute.
  clock_.Advance(167LL * 3'600'000);
  relay_.faults().Force({.path = kClose, .times = 1}, {.status = 500});
  EngineInternals::CloseInviteBoxes(*alice_);
  ASSERT_TRUE(WaitUntil([&] { return !EngineInternals::InviteClosing(*alice_); }));
  EXPECT_EQ(boxes(), 1u);  // that close failed: tried again later
  EngineInternals::CloseInviteBoxes(*alice_);
  EXPECT_FALSE(EngineInternals::InviteClosing(*alice_));
  clock_.Advance(60'000);
  EngineInternals::CloseInviteBoxes(*alice_);
  ASSERT_TRUE(WaitUntil([&] { return !EngineInternals::InviteClosing(*alice_); }));
  EXPECT_EQ(boxes(), 0u);
  EXPECT_EQ(relay_.Requests(kClose), 3);
}

// Both engines running: Bob accepts Alice's invite, Alice's engine takes
// his hello, makes him a contact and answers; texts then go both ways, and
// Alice's ticker closes the used invite's mailbox.
class FirstContactTest : public InviteTest {
 protected:
  void SetUp() override {
    InviteTest::SetUp();
    ASSERT_TRUE(alice_->SetName("Алиса"));
    ASSERT_TRUE(bob_->SetName("Боб"));
    alice_->OnContact = [this](const engine::Contact& c, bool is_new) {
      EXPECT_FALSE(EngineInternals::LockHeldHere(*alice_)) << "OnContact under the engine lock";
      std::lock_guard lock(mu_);
      alice_views_.emplace_back(c, is_new);
    };
  }
  void TearDown() override {
    alice_run_.reset();
    bob_run_.reset();
  }
  std::vector<std::pair<engine::Contact, bool>> AliceViews() {
    std::lock_guard lock(mu_);
    return alice_views_;
  }
  static std::optional<core::Msg> TextIn(Engine& e, const std::string& chat, const std::string& text) {
    for (const core::Msg& m : EngineInternals::Messages(e, chat)) {
      if (m.Text == text) return m;
    }
    return std::nullopt;
  }
  size_t OpenInviteBoxes(Engine& e) {
    size_t n = 0;
    EngineInternals::With(e, [&](core::Account& a, State&, Prefs&) {
      n = a.InviteBoxesDone(ToSeconds(UnixMillis(clock_.Now().count() + 1'000'000'000))).size();
    });
    return n;
  }

  std::mutex mu_;
  std::vector<std::pair<engine::Contact, bool>> alice_views_;
  std::optional<testing::Running> alice_run_, bob_run_;
};

TEST_F(FirstContactTest, HelloFromANewContactThenTextsBothWays) {
  Result<std::string> link = alice_->NewInvite(false);
  ASSERT_TRUE(link) << link.error().Message();
  Result<engine::Contact> alice_at_bob = bob_->AcceptInvite(*link, false);
  ASSERT_TRUE(alice_at_bob) << alice_at_bob.error().Message();
  ASSERT_TRUE(alice_at_bob->Pending);
  EXPECT_TRUE(alice_->Contacts().empty());
  ASSERT_EQ(OpenInviteBoxes(*alice_), 1u);

  // Both mailboxes exist before the loops start, so no send waits out a
  // back-off for a mailbox not yet opened.
  ASSERT_TRUE(EngineInternals::EnsureBox(*alice_));
  ASSERT_TRUE(EngineInternals::EnsureBox(*bob_));
  alice_run_.emplace(*alice_);
  bob_run_.emplace(*bob_);

  // Alice's engine makes Bob a contact from his hello and tells the host
  // once, as a new contact.
  ASSERT_TRUE(WaitUntil([&] { return alice_->Contacts().size() == 1; }));
  const engine::Contact bob_at_alice = alice_->Contacts()[0];
  EXPECT_EQ(bob_at_alice.Name, "Боб");
  EXPECT_FALSE(bob_at_alice.Pending);
  ASSERT_TRUE(WaitUntil([&] { return !AliceViews().empty(); }));
  EXPECT_EQ(AliceViews()[0].first.ID, bob_at_alice.ID);
  EXPECT_TRUE(AliceViews()[0].second);

  // Alice's answering hello ends Bob's wait and carries her name.
  ASSERT_TRUE(WaitUntil([&] { return !bob_->Contact(alice_at_bob->ID).first.Pending; }));
  EXPECT_EQ(bob_->Contact(alice_at_bob->ID).first.Name, "Алиса");

  ASSERT_TRUE(alice_->SendText(bob_at_alice.ID, "Привет, Боб"));
  ASSERT_TRUE(bob_->SendText(alice_at_bob->ID, "Привет, Алиса"));
  ASSERT_TRUE(WaitUntil([&] { return TextIn(*bob_, alice_at_bob->ID, "Привет, Боб").has_value(); }));
  ASSERT_TRUE(WaitUntil([&] { return TextIn(*alice_, bob_at_alice.ID, "Привет, Алиса").has_value(); }));
  EXPECT_FALSE(TextIn(*bob_, alice_at_bob->ID, "Привет, Боб")->Mine);
  ASSERT_TRUE(WaitUntil([&] {
    auto a = TextIn(*alice_, bob_at_alice.ID, "Привет, Боб");
    auto b = TextIn(*bob_, alice_at_bob->ID, "Привет, Алиса");
    return a && b && a->State == core::kSent && b->State == core::kSent;
  }));

  // The invite is used: Alice's sweep closes its mailbox (Bob closed it
  // already; the relay's "gone" counts as closed) and forgets the secret.
  ASSERT_TRUE(WaitUntil([&] { return OpenInviteBoxes(*alice_) == 0; }));
  EXPECT_EQ(relay_.Requests(kClose), 2);
  EXPECT_EQ(host_.Broken(), 0);
  EXPECT_EQ(bob_host_.Broken(), 0);
}

TEST_F(FirstContactTest, TheTickerClosesExpiredInviteBoxesAtMostOnceAMinute) {
  ASSERT_TRUE(alice_->NewInvite(true));  // expires after 10 minutes
  ASSERT_EQ(OpenInviteBoxes(*alice_), 1u);
  relay_.server().ResetRequestCounts();
  relay_.faults().Force({.path = kClose, .times = 1}, {.status = 500});
  clock_.Advance(11 * 60'000);
  alice_run_.emplace(*alice_);

  // The first close fails; the invite keeps its secret.
  ASSERT_TRUE(WaitUntil([&] { return relay_.Requests(kClose) == 1 && !EngineInternals::InviteClosing(*alice_); }));
  EXPECT_EQ(OpenInviteBoxes(*alice_), 1u);

  // A line past its expiry shows a later sweep: that sweep started no
  // second close, the minute not being over.
  core::Msg line;
  line.ID = core::NewID();
  line.At = clock_.Now().count() - 10;
  line.Text = "исчезнет";
  line.Expire = clock_.Now().count() - 1;
  ASSERT_TRUE(EngineInternals::AddLine(*alice_, "00000000000000c0", line));
  ASSERT_TRUE(WaitUntil([&] { return EngineInternals::Messages(*alice_, "00000000000000c0").empty(); }));
  EXPECT_EQ(relay_.Requests(kClose), 1);

  // A minute after the failed attempt the next sweep closes it.
  clock_.Advance(60'000);
  ASSERT_TRUE(WaitUntil([&] { return OpenInviteBoxes(*alice_) == 0; }));
  EXPECT_EQ(relay_.Requests(kClose), 2);
}

}  // namespace
}  // namespace zelvo::engine
