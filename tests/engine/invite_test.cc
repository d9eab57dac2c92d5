// Invites between two main devices through the relay server: the short
// invite published and fetched, its mailbox closed, the fallbacks, the
// refusals of a linked device before any request, and the closing of used
// or expired invite mailboxes.
#include <gtest/gtest.h>

#include "core/account/invite3.h"
#include "core/errors.h"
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
  EngineOptions Options() const {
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

}  // namespace
}  // namespace zelvo::engine
