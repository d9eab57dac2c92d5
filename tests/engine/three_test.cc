// Three engines on one relay server: Alice's phone (the main device), her
// linked desktop and her contact Bob, exchanging bodies both ways, across
// restarts of each engine and of the relay, which keeps its mailboxes in a
// data folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "core/account/relay_host.h"
#include "core/devices/world.h"
#include "core/ids.h"
#include "engine/life/coded_errors.h"
#include "engine/engine_world.h"
#include "store/live_relay.h"
#include "store/mem_disk.h"

namespace zelvo::engine {
namespace {

using testing::RecordingHost;
using testing::Running;
using testing::WaitUntil;

enum Who { kPhone, kDesk, kBob };

class ThreeEnginesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = std::filesystem::path(::testing::TempDir()) / ("relay-" + core::NewID());
    StartRelay();
    core::testing::World w;
    clock_.Set(w.now.count() + 1'000);
    bob_at_phone_ = w.p.bob_at_alice->ID;
    alice_at_bob_ = w.p.alice_at_bob->ID;
    const Bytes bob_sign = core::IDBundle(w.bp).Sign;
    for (const auto& c : w.ad.Contacts) {
      if (c->Peer.Sign == bob_sign) bob_at_desk_ = c->ID;
    }
    ASSERT_FALSE(bob_at_desk_.empty());
    core::Account* accounts[] = {&w.ap, &w.ad, &w.bp};
    for (int i : {kPhone, kDesk, kBob}) {
      // Every device's mailbox is open on the relay (the phones' own
      // engines open theirs; the linking opened the desktops').
      relay_->OpenBox({Bytes(accounts[i]->BoxSecret.begin(), accounts[i]->BoxSecret.end()), accounts[i]->MyBox()});
      disks_[i] = std::make_shared<store::MemDisk>();
      Reopen(static_cast<Who>(i));
      EngineInternals::With(*e_[i], [&](core::Account& acc, State&, Prefs&) { acc = std::move(*accounts[i]); });
      ASSERT_TRUE(EngineInternals::SaveAcc(*e_[i]));
    }
    // Bob's desktop never runs; its copies wait in its mailbox.
    relay_->OpenBox({Bytes(w.bd.BoxSecret.begin(), w.bd.BoxSecret.end()), w.bd.MyBox()});
  }

  void TearDown() override {
    for (auto& r : running_) r.reset();
    for (auto& e : e_) {
      if (e) e->Close();
    }
    relay_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(data_, ignored);
  }

  void StartRelay() {
    relay::RelayOptions o;
    o.hold = std::chrono::milliseconds(300);
    o.data_dir = data_;
    o.port = port_;
    relay_.emplace(o);
    port_ = relay_->server().port();
  }
  void RestartRelay() {
    relay_.reset();
    StartRelay();
  }

  EngineOptions Options() const {
    EngineOptions o;
    o.relay = relay_->TestMode();
    o.relay.timeout = std::chrono::seconds(20);
    o.hosts = core::RelayHosts{"relay.zelvo.test", {}};
    o.tick = std::chrono::milliseconds(5);
    o.retry = std::chrono::milliseconds(20);
    return o;
  }

  // Opens (again) the engine of `who` on its disk; it is not running.
  void Reopen(Who who) {
    running_[who].reset();
    if (e_[who]) e_[who]->Close();
    e_[who].reset();
    auto e = Engine::OpenOn(disks_[who], vaults_[who], relay_->Base(), clock_, Options());
    ASSERT_TRUE(e.has_value()) << e.error().Message();
    e_[who] = std::move(*e);
    hosts_[who].Attach(*e_[who]);
    e_[who]->OnContact = [this, who](const Contact&, bool) { ++contact_views_[who]; };
    e_[who]->OnCall = [this, who](const Contact&, const core::CallSig& sig) {
      EXPECT_FALSE(EngineInternals::LockHeldHere(*e_[who]));
      std::lock_guard lock(calls_mu_);
      calls_[who].push_back(sig);
    };
  }
  std::vector<core::CallSig> CallSignals(Who at) {
    std::lock_guard lock(calls_mu_);
    return calls_[at];
  }
  // The call lines of the chat with the other account at `at`.
  std::vector<core::Msg> CallLines(Who at) {
    std::vector<core::Msg> lines;
    for (core::Msg& m : EngineInternals::Messages(*e_[at], Peer(at))) {
      if (m.Call) lines.push_back(std::move(m));
    }
    return lines;
  }
  void Start(Who who) { running_[who].emplace(*e_[who]); }
  void StartAll() {
    for (Who who : {kPhone, kDesk, kBob}) Start(who);
  }
  void Restart(Who who) {
    Reopen(who);
    Start(who);
  }

  // The chat key of the other account at `who`.
  std::string Peer(Who who) const {
    return who == kPhone ? bob_at_phone_ : who == kDesk ? bob_at_desk_ : alice_at_bob_;
  }

  // Queues a body from `from` to the other account; chat kinds get their
  // own line first, as sending does.
  std::string Send(Who from, core::Body b) {
    if (b.T == "text") {
      core::Msg line;
      line.ID = b.ID;
      line.Mine = true;
      line.At = b.At;
      line.Text = b.Text;
      EngineInternals::AddLine(*e_[from], Peer(from), line);
      EXPECT_TRUE(EngineInternals::EnqueueTo(*e_[from], Peer(from), Peer(from), b.ID, b, 0));
    } else {
      EXPECT_TRUE(EngineInternals::EnqueueTo(*e_[from], Peer(from), "", "", b, 0));
    }
    return b.ID;
  }
  std::string Text(Who from, const std::string& text) {
    core::Body b = core::NewBody("text", clock_.Now());
    b.Text = text;
    return Send(from, b);
  }
  std::optional<core::Msg> Line(Who at, const std::string& id) {
    for (const core::Msg& m : EngineInternals::Messages(*e_[at], Peer(at))) {
      if (m.ID == id) return m;
    }
    return std::nullopt;
  }
  bool Has(Who at, const std::string& id) { return Line(at, id).has_value(); }
  int64_t StateOf(Who at, const std::string& id) {
    auto m = Line(at, id);
    return m ? m->State : -1;
  }
  int64_t TimerAt(Who at) {
    int64_t timer = -1;
    EngineInternals::With(*e_[at], [&](core::Account& acc, State&, Prefs&) {
      if (auto c = acc.ContactByID(Peer(at))) timer = c->Timer;
    });
    return timer;
  }

  // Every kind of the exchange, once each way; `tag` tells the rounds apart.
  void Exchange(const std::string& tag) {
    SCOPED_TRACE(tag);
    // Bob reaches both of Alice's devices.
    const std::string to_alice = Text(kBob, "Алисе " + tag);
    ASSERT_TRUE(WaitUntil([&] { return Has(kPhone, to_alice) && Has(kDesk, to_alice); }));
    ASSERT_TRUE(WaitUntil([&] { return StateOf(kBob, to_alice) == core::kSent; }));
    // Both of Alice's devices reach Bob.
    const std::string from_phone = Text(kPhone, "с телефона " + tag);
    const std::string from_desk = Text(kDesk, "с компьютера " + tag);
    ASSERT_TRUE(WaitUntil([&] { return Has(kBob, from_phone) && Has(kBob, from_desk); }));
    ASSERT_TRUE(WaitUntil([&] { return StateOf(kPhone, from_phone) == core::kSent; }));
    ASSERT_TRUE(WaitUntil([&] { return StateOf(kDesk, from_desk) == core::kSent; }));

    // Read marks both ways.
    core::Body seen = core::NewBody("seen", clock_.Now());
    seen.Seen = std::vector<std::string>{from_phone, from_desk};
    Send(kBob, seen);
    ASSERT_TRUE(WaitUntil([&] { return StateOf(kPhone, from_phone) == core::kSeen; }));
    ASSERT_TRUE(WaitUntil([&] { return StateOf(kDesk, from_desk) == core::kSeen; }));
    seen.ID = core::NewID();
    seen.Seen = std::vector<std::string>{to_alice};
    Send(kPhone, seen);
    ASSERT_TRUE(WaitUntil([&] { return StateOf(kBob, to_alice) == core::kSeen; }));

    // Chat timers both ways: each side shows the peer's change.
    core::Body timer = core::NewBody("timer", clock_.Now());
    timer.Timer = 300;
    const std::string bob_timer = Send(kBob, timer);
    ASSERT_TRUE(WaitUntil([&] { return Has(kPhone, bob_timer) && Has(kDesk, bob_timer); }));
    EXPECT_EQ(TimerAt(kPhone), 300);
    EXPECT_EQ(TimerAt(kDesk), 300);
    timer = core::NewBody("timer", clock_.Now());
    timer.Timer = 0;
    const std::string alice_timer = Send(kPhone, timer);
    ASSERT_TRUE(WaitUntil([&] { return Has(kBob, alice_timer); }));
    EXPECT_EQ(TimerAt(kBob), 0);

    // Hellos both ways between the accounts' main devices: the contact's
    // view is refreshed on the receiving side.
    for (Who from : {kBob, kPhone}) {
      const Who to = from == kBob ? kPhone : kBob;
      const int views = contact_views_[to].load();
      core::Body hello = core::NewBody("hello", clock_.Now());
      hello.Name = from == kBob ? "Bob" : "Alice";
      Send(from, hello);
      ASSERT_TRUE(WaitUntil([&] { return contact_views_[to].load() > views; }));
    }
  }

  std::filesystem::path data_;
  int port_ = 0;
  std::optional<store::testing::LiveRelay> relay_;
  ManualClock clock_;
  std::shared_ptr<store::Disk> disks_[3];
  store::testkit::MemVault vaults_[3];
  RecordingHost hosts_[3];
  std::atomic<int> contact_views_[3]{};
  std::mutex calls_mu_;
  std::vector<core::CallSig> calls_[3];
  std::unique_ptr<Engine> e_[3];
  std::optional<Running> running_[3];
  std::string bob_at_phone_, bob_at_desk_, alice_at_bob_;
};

TEST_F(ThreeEnginesTest, ExchangeAcrossRestarts) {
  StartAll();
  Exchange("first");
  Restart(kBob);
  Exchange("Bob restarted");
  Restart(kDesk);
  Restart(kPhone);
  Exchange("Alice restarted");
  RestartRelay();
  Exchange("relay restarted");
}

TEST_F(ThreeEnginesTest, MessagesWaitOnTheRelayAcrossItsRestart) {
  Start(kBob);
  const std::string id = Text(kBob, "пока вы спали");
  ASSERT_TRUE(WaitUntil([&] { return StateOf(kBob, id) == core::kSent; }));
  RestartRelay();
  Start(kPhone);
  Start(kDesk);
  ASSERT_TRUE(WaitUntil([&] { return Has(kPhone, id) && Has(kDesk, id); }));
}

// Bob calls Alice; her phone and her desktop ring. The desktop answers:
// the phone stops ringing without a line; at the end both devices show one
// line of the call, and only the desktop, which took it, logs it.
TEST_F(ThreeEnginesTest, CallAnsweredOnTheDesktop) {
  StartAll();
  const std::string id = core::NewID();
  e_[kDesk]->CallAnswered(bob_at_desk_, id, "video");
  ASSERT_TRUE(WaitUntil([&] { return !CallSignals(kPhone).empty(); }));
  core::CallSig sig = CallSignals(kPhone).at(0);
  EXPECT_EQ(sig.ID, id);
  EXPECT_EQ(sig.Op, "elsewhere");
  EXPECT_EQ(sig.Kind, "video");
  EXPECT_EQ(sig.Reason, "answered");
  EXPECT_TRUE(CallLines(kPhone).empty());

  const core::CallNote note{.Kind = "video", .Dur = 42, .Why = "hangup"};
  e_[kDesk]->CallEnded(bob_at_desk_, id, note);
  ASSERT_TRUE(WaitUntil([&] { return CallSignals(kPhone).size() == 2; }));
  EXPECT_EQ(CallSignals(kPhone).at(1).Reason, "hangup");
  for (Who at : {kDesk, kPhone}) {
    SCOPED_TRACE(at);
    const std::vector<core::Msg> lines = CallLines(at);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].ID, id);
    EXPECT_EQ(*lines[0].Call, note);
  }
  const std::vector<CallItem> log = e_[kDesk]->CallLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].ID, id);
  EXPECT_EQ(log[0].Res, "answered");
  EXPECT_EQ(log[0].Dur, 42);
  EXPECT_EQ(log[0].Peer, bob_at_desk_);
  EXPECT_TRUE(e_[kPhone]->CallLog().empty());
  EXPECT_TRUE(CallSignals(kDesk).empty());
}

// The notice that the desktop answered cannot reach the relay for more
// than 45 s: it is dropped and never rings off the phone late.
TEST_F(ThreeEnginesTest, AnsweredNoticeHeldBackTooLongIsDropped) {
  StartAll();
  for (const char* path : {"/v1/box/put", "/v1/box/putmany"}) relay_->faults().Force({.path = path}, {.status = 503});
  const int64_t tries = relay_->Requests("/v1/box/put") + relay_->Requests("/v1/box/putmany");
  const std::string id = core::NewID();
  e_[kDesk]->CallAnswered(bob_at_desk_, id, "audio");
  ASSERT_TRUE(WaitUntil([&] { return relay_->Requests("/v1/box/put") + relay_->Requests("/v1/box/putmany") > tries; }));
  clock_.Advance(kAnsweredSyncMs + 1'000);
  e_[kDesk]->Kick();
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<Outgoing> rows = EngineInternals::Outbox(*e_[kDesk]);
    return std::none_of(rows.begin(), rows.end(), [](const Outgoing& r) { return r.Until > 0; });
  }));
  relay_->faults().Clear();

  const core::CallNote note{.Kind = "audio", .Dur = 3, .Why = "hangup"};
  e_[kDesk]->CallEnded(bob_at_desk_, id, note);
  ASSERT_TRUE(WaitUntil([&] { return !CallSignals(kPhone).empty(); }));
  EXPECT_EQ(CallLines(kPhone).size(), 1u);
  const std::vector<core::CallSig> signals = CallSignals(kPhone);
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].Reason, "hangup");
}

// The desktop keeps a contact's messages only from the moment its copy of
// the chat begins (`Since`), and none of a chat hidden on it; the phone
// gets them all.
TEST_F(ThreeEnginesTest, LinkedDesktopDropsWhatCameBeforeItsChatBegan) {
  Bytes desk_box;
  EngineInternals::With(*e_[kDesk], [&](core::Account& acc, State&, Prefs&) { desk_box = acc.MyBox(); });
  StartAll();
  struct Case {
    const char* name;
    int64_t since_from_now;  // ms; unset (0) when `since` is false
    bool since;
    bool hidden;
    bool kept;
  };
  const Case cases[] = {
      {"no beginning", 0, false, false, true},
      {"begins a millisecond later", 1, true, false, false},
      {"begins now", 0, true, false, true},
      {"began earlier", -1, true, false, true},
      {"hidden", 0, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(EngineInternals::SetCP(*e_[kDesk], bob_at_desk_, [&](ChatPrefs& p) {
      p.Since = c.since ? clock_.Now().count() + c.since_from_now : 0;
      p.Hidden = c.hidden;
    }));
    const std::string id = Text(kBob, c.name);
    ASSERT_TRUE(WaitUntil([&] { return Has(kPhone, id); }));
    // The desktop took and acknowledged it.
    ASSERT_TRUE(WaitUntil([&] {
      return relay_->server().mailboxes().Contents(desk_box).value_or(std::vector<relay::Packet>{}).empty();
    }));
    EXPECT_EQ(Has(kDesk, id), c.kept);
  }
}

// What either of Alice's devices sends Bob shows on the other as her own
// line, sent, while Bob gets it once.
TEST_F(ThreeEnginesTest, SentCopiesReachTheOtherOwnDevice) {
  StartAll();
  struct Case {
    Who from, other;
    const char* text;
  };
  for (const Case& c : {Case{kPhone, kDesk, "с телефона"}, Case{kDesk, kPhone, "с компьютера"}}) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(e_[c.from]->SendText(Peer(c.from), c.text));
    std::string id;
    for (const core::Msg& m : EngineInternals::Messages(*e_[c.from], Peer(c.from))) {
      if (m.Text == c.text) id = m.ID;
    }
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(WaitUntil([&] { return Has(c.other, id) && Has(kBob, id); }));
    const core::Msg copy = *Line(c.other, id);
    EXPECT_TRUE(copy.Mine);
    EXPECT_EQ(copy.State, core::kSent);
    EXPECT_EQ(copy.Text, c.text);
    EXPECT_FALSE(Line(kBob, id)->Mine);
  }
}

// Bob's group with Alice reaches her phone and her linked desktop; his text
// shows on both. On the desktop, a send while Bob's device list is unknown
// there holds Bob's copy and answers ErrSomeOld with one member.
TEST_F(ThreeEnginesTest, GroupTextReachesTheLinkedDesktop) {
  StartAll();
  Result<std::string> id = e_[kBob]->CreateGroup("Дача", {alice_at_bob_});
  ASSERT_TRUE(id) << id.error().Message();
  const std::string chat = "g" + *id;
  ASSERT_TRUE(WaitUntil([&] { return e_[kPhone]->Group(*id).second && e_[kDesk]->Group(*id).second; }));
  EXPECT_EQ(e_[kDesk]->Group(*id).first.Members.size(), 2u);

  ASSERT_TRUE(e_[kBob]->SendText(chat, "завтра в десять"));
  auto bobs = [&](Who at) {
    for (const core::Msg& m : EngineInternals::Messages(*e_[at], chat)) {
      if (m.Text == "завтра в десять" && !m.Mine) return m.From.str();
    }
    return std::string();
  };
  ASSERT_TRUE(WaitUntil([&] { return !bobs(kPhone).empty() && !bobs(kDesk).empty(); }));
  EXPECT_EQ(bobs(kPhone), bob_at_phone_);
  EXPECT_EQ(bobs(kDesk), bob_at_desk_);

  EngineInternals::With(*e_[kDesk], [&](core::Account& a, State&, Prefs&) {
    a.ContactByID(bob_at_desk_)->Devs.reset();
  });
  Status s = e_[kDesk]->SendText(chat, "я с ноутбука");
  ASSERT_FALSE(s);
  const ErrSomeOld* old = s.error().As<ErrSomeOld>();
  ASSERT_NE(old, nullptr) << s.error().Message();
  EXPECT_EQ(old->N, 1);
  const std::vector<GroupPending> held = EngineInternals::OldQ(*e_[kDesk]);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].Body.Text, "я с ноутбука");
}

// Bob adds Alice and Vera, whom Alice does not know, to a group. Alice
// owes Vera the introduction (same second, Vera's key is the larger): her
// phone makes it and sends it to Bob, her linked desktop never does. Bob's
// phone's mailbox refuses for now, so whatever either device queued for
// Bob stays in its outbox to be looked at.
TEST_F(ThreeEnginesTest, OnlyTheMainDeviceSendsGroupIntroductions) {
  const std::string vera = "0000000000000ee0";
  EngineInternals::With(*e_[kBob], [&](core::Account& a, State&, Prefs&) {
    auto c = std::make_shared<core::Contact>();
    c->ID = vera;
    c->Name = "Вера";
    c->Peer.Sign = Bytes(32, 0xee);
    c->Peer.DH = Bytes(32, 0xff);
    c->Box = Bytes(32, 0xe1);
    c->Notify = Bytes(32, 0xe2);
    a.Contacts.push_back(c);
  });
  EngineInternals::With(*e_[kPhone], [&](core::Account& a, State&, Prefs&) {
    relay_->faults().ForceItemStatus(a.ContactByID(bob_at_phone_)->Box, 500);
  });
  StartAll();
  Result<std::string> id = e_[kBob]->CreateGroup("Дача", {alice_at_bob_, vera});
  ASSERT_TRUE(id) << id.error().Message();

  auto intros = [&](Who at) {
    int n = 0;
    EngineInternals::With(*e_[at], [&](core::Account& a, State&, Prefs&) {
      for (const core::PendingInvite& inv : a.Invites) n += inv.Group == *id ? 1 : 0;
    });
    return n;
  };
  auto rows_to_bob = [&](Who at) {
    const std::vector<Outgoing> rows = EngineInternals::Outbox(*e_[at]);
    return std::count_if(rows.begin(), rows.end(), [&](const Outgoing& r) { return r.Contact == Peer(at); });
  };
  ASSERT_TRUE(WaitUntil([&] { return intros(kPhone) == 1 && rows_to_bob(kPhone) > 0; }));
  ASSERT_TRUE(WaitUntil([&] { return e_[kDesk]->Group(*id).second; }));
  EXPECT_EQ(intros(kDesk), 0);
  EXPECT_EQ(rows_to_bob(kDesk), 0);
  relay_->faults().Clear();
}

}  // namespace
}  // namespace zelvo::engine
