// The desktop session linked to a phone engine in this process, on the relay
// on loopback, when the relay alone says the desktop's mailbox is gone: the
// session erases nothing, and `link` over the running account is allowed
// only while that word stands. No phone process is needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/account/account.h"
#include "core/ids.h"
#include "core/link/link_code.h"
#include "devhost/web_session.h"
#include "engine/engine_world.h"
#include "engine/lock/lock.h"
#include "store/live_relay.h"
#include "store/mem_disk.h"
#include "store/support/vaults.h"
#include "webhost/errors.h"
#include "webhost/file_idb.h"
#include "webhost/support/fake_keeper.h"
#include "webhost/support/posted_events.h"
#include "webhost/support/relay_word.h"

namespace zelvo::webhost {
namespace {

namespace fs = std::filesystem;
using json::RawJson;
using testkit::LinkRefused;
using testkit::WithTheWord;

constexpr std::chrono::seconds kWait(30);

class RelayWordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::SetMainPinCost({1, 8, 1});
    engine::SetDuressCost({1, 8, 1});
    Result<std::unique_ptr<engine::Engine>> phone =
        engine::Engine::OpenOn(store::NewMemDisk(), phoneVault_, relay_.Base(), SystemClock::Instance(), EngineSettings());
    ASSERT_TRUE(phone) << phone.error().Message();
    phone_ = std::move(*phone);
    ASSERT_TRUE(phone_->SetName("Алиса"));
    phoneRun_.emplace(*phone_);
    guest_ = New(Options());
  }
  void TearDown() override {
    if (guest_) guest_->Close();
    guest_.reset();
    // Closing the phone ends a link it still waits on.
    phoneRun_.reset();
    if (phone_) phone_->Close();
    for (std::future<void>& f : scans_) f.wait();
    engine::SetDuressCost({});
    engine::SetMainPinCost({});
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  engine::EngineOptions EngineSettings() const {
    engine::EngineOptions o;
    o.relay = relay_.TestMode();
    o.hosts = core::RelayHosts{store::testing::kRelayName, {}};
    o.tick = std::chrono::milliseconds(5);
    o.retry = std::chrono::milliseconds(20);
    o.link_pause = {std::chrono::milliseconds(1), std::chrono::milliseconds(20)};
    o.key_pause = {std::chrono::milliseconds(1), std::chrono::milliseconds(20)};
    o.box_gone_grace = kGrace;
    return o;
  }

  GuestOptions Options() {
    Result<GuestOptions> o = devhost::RootSession(dir_ / "root", kv_, keeper_, events_.Recorder());
    EXPECT_TRUE(o) << o.error().Message();
    o->engineOptions = EngineSettings();
    o->onEngine = [this](engine::Engine* e, CallHub*) { running_ = e; };
    // The phone scans every code the session shows, until told not to,
    // and allows the link once `beforeAllow_` has seen the code.
    o->onLinkCode = [this](std::string_view code) {
      if (!phoneScans_) return;
      scans_.push_back(std::async(std::launch::async, [this, code = std::string(code)] {
        if (!phone_->LinkScan(code)) return;
        if (beforeAllow_) beforeAllow_(code);
        (void)phone_->LinkAllow(true);
      }));
    };
    return std::move(*o);
  }

  Result<RawJson> Call(std::string_view m, std::string_view a = "{}") {
    return guest_->Dispatch(m, RawJson{std::string(a)});
  }
  std::string Text(std::string_view m, std::string_view a = "{}") {
    Result<RawJson> r = Call(m, a);
    return r ? r->text : "error: " + r.error().Message();
  }
  std::string Start() { return Text("start", "{\"base\":\"" + relay_.Base() + "\"}"); }
  bool HasRecords() { return !RecordNames().empty(); }
  std::set<std::string> RecordNames() {
    std::set<std::string> names;
    Result<std::shared_ptr<FileIdb>> idb = OpenFileIdb(dir_ / "root");
    if (!idb) return names;
    Result<Records> all = (*idb)->All();
    if (!all) return names;
    for (const auto& [name, value] : *all) names.insert(name);
    return names;
  }
  Bytes DesktopBox() {
    engine::Engine* e = running_;
    Bytes box;
    if (e) engine::EngineInternals::With(*e, [&](core::Account& a, engine::State&, engine::Prefs&) { box = a.MyBox(); });
    return box;
  }
  // Waits until the relay has served `n` more mailbox reads (the desktop's
  // and the phone's).
  bool ReadsMore(int64_t n) {
    const int64_t from = relay_.Requests("/v1/box/get");
    return engine::testing::WaitUntil([&] { return relay_.Requests("/v1/box/get") >= from + n; }, kWait);
  }

  // The desktop linked to the phone, running: its account view.
  std::string LinkedDesktop() {
    EXPECT_NE(Start().find(R"("fresh":true)"), std::string::npos);
    EXPECT_EQ(Text("link", R"({"name":"Ноутбук"})"), "{}");
    const std::string view = Start();
    EXPECT_NE(view.find(R"("linked":true)"), std::string::npos) << view;
    return view;
  }

  static constexpr std::chrono::milliseconds kGrace{150};
  const fs::path dir_ = fs::path(::testing::TempDir()) / ("relay-word-" + core::NewID());
  store::testing::LiveRelay relay_{relay::RelayOptions{.hold = std::chrono::milliseconds(40)}};
  store::testkit::MemVault phoneVault_;
  std::unique_ptr<engine::Engine> phone_;
  std::optional<engine::testing::Running> phoneRun_;
  std::atomic<bool> phoneScans_{true};
  std::function<void(const std::string& code)> beforeAllow_;  // set before the link starts
  std::vector<std::future<void>> scans_;  // only the session's link task adds
  std::shared_ptr<store::testkit::MemVault> kv_ = std::make_shared<store::testkit::MemVault>();
  std::shared_ptr<testkit::FakeKeeper> keeper_ = std::make_shared<testkit::FakeKeeper>(false);
  std::atomic<engine::Engine*> running_{nullptr};
  testkit::PostedEvents events_{kWait};
  std::shared_ptr<Guest> guest_;
};

// The relay says the mailbox is gone for many graces in a row: the page is
// told once, nothing is erased, the account keeps running, and the mailbox
// answering again is told too.
TEST_F(RelayWordTest, TheRelaysWordAloneNeverErases) {
  const std::string view = LinkedDesktop();
  const Bytes box = DesktopBox();
  ASSERT_FALSE(box.empty());
  relay_.faults().ReportGone(box);
  ASSERT_EQ(events_.Await([](const std::string& e) { return e.starts_with("unlinked "); }), R"(unlinked {"relay":true})");
  // Some reads later an erasing session would have erased.
  ASSERT_TRUE(ReadsMore(3));
  EXPECT_TRUE(HasRecords());
  EXPECT_TRUE(std::filesystem::exists(dir_ / "root" / "lock.bin"));
  EXPECT_EQ(Start(), WithTheWord(view)) << "a page loaded now is offered the choice";
  EXPECT_EQ(events_.Count(R"(unlinked {"relay":true})"), 1u);
  EXPECT_EQ(events_.Count("unlinked {}"), 0u);

  relay_.faults().ReportGone(box, false);
  EXPECT_EQ(events_.Await([](const std::string& e) { return e.starts_with("boxBack "); }), "boxBack {}");
  EXPECT_TRUE(HasRecords());
  EXPECT_EQ(Start(), view);
}

// `link` over a running account, state by state: refused while the account
// is in good standing, allowed once the relay alone calls it unlinked (a
// cancelled link leaves it running as it was), refused again once its
// mailbox answers.
TEST_F(RelayWordTest, LinkOverARunningAccountOnlyOnTheRelaysWordAlone) {
  const std::string view = LinkedDesktop();
  EXPECT_TRUE(LinkRefused(*guest_, events_, kWait)) << "running in good standing";

  const Bytes box = DesktopBox();
  relay_.faults().ReportGone(box);
  ASSERT_EQ(events_.Await([](const std::string& e) { return e.starts_with("unlinked "); }), R"(unlinked {"relay":true})");
  phoneScans_ = false;
  const size_t seen = events_.Count();
  auto cancelled = std::async(std::launch::async, [&] { return Call("link", R"({"name":"Ноутбук"})"); });
  // However the case ends, the link waiting for a scan is cancelled before
  // its future is dropped, whose end waits for the link's.
  const auto cancelLink = [&] { (void)Call("linkCancel"); };
  struct AtExit {
    decltype(cancelLink)& run;
    ~AtExit() { run(); }
  } atExit{cancelLink};
  ASSERT_FALSE(events_.Await([](const std::string& e) { return e.starts_with(R"(linkQR {"life")"); }, seen).empty())
      << "the link runs over the account";
  EXPECT_EQ(Text("linkCancel"), "{}");
  EXPECT_FALSE(cancelled.get());
  EXPECT_EQ(Start(), WithTheWord(view)) << "the cancelled link left the account as it was";
  EXPECT_NE(running_.load(), nullptr);
  EXPECT_TRUE(HasRecords());

  relay_.faults().ReportGone(box, false);
  ASSERT_EQ(events_.Await([](const std::string& e) { return e.starts_with("boxBack "); }), "boxBack {}");
  EXPECT_TRUE(LinkRefused(*guest_, events_, kWait)) << "the mailbox answers again";
}

// The link over a desktop protected by a PIN succeeds: the old account
// stops, its records and its mailbox give way to the new device's, and the
// keeper's seals of the old lock record are dropped with the record.
TEST_F(RelayWordTest, ALinkOverTheAccountReplacesItAndItsSeals) {
  LinkedDesktop();
  ASSERT_EQ(Text("setPIN", R"({"old":"","pin":"1234567890"})"), "{}");
  ASSERT_EQ(Text("setLock", R"({"pin":"1234567890","on":true,"after":0})"), "{}");
  ASSERT_FALSE(keeper_->Live().empty()) << "the PIN sealed the layer secret";
  const Bytes old_box = DesktopBox();
  relay_.faults().ReportGone(old_box);
  ASSERT_EQ(events_.Await([](const std::string& e) { return e.starts_with("unlinked "); }), R"(unlinked {"relay":true})");

  EXPECT_EQ(Text("link", R"({"name":"Ноутбук"})"), "{}");
  EXPECT_EQ(running_.load(), nullptr) << "the old account stopped";
  EXPECT_TRUE(keeper_->Live().empty()) << "no seal of the old record is left";
  const std::string view = Start();
  EXPECT_NE(view.find(R"("linked":true)"), std::string::npos) << view;
  EXPECT_NE(view.find(R"("protect":true)"), std::string::npos) << "the new account asks for its protection";
  const Bytes new_box = DesktopBox();
  EXPECT_FALSE(new_box.empty());
  EXPECT_NE(new_box, old_box);
  EXPECT_TRUE(LinkRefused(*guest_, events_, kWait)) << "the new account is in good standing";
}

// A link over the account that fails once the new records have arrived (the
// phone's link mailbox takes no "done", and the user gives up) keeps the old
// account: every one of its records, and it runs on.
TEST_F(RelayWordTest, ALinkOverTheAccountThatFailsLateKeepsTheOldAccount) {
  const std::string view = LinkedDesktop();
  const Bytes box = DesktopBox();
  relay_.faults().ReportGone(box);
  ASSERT_EQ(events_.Await([](const std::string& e) { return e.starts_with("unlinked "); }), R"(unlinked {"relay":true})");
  const std::set<std::string> before = RecordNames();
  ASSERT_FALSE(before.empty());

  // The phone has the offer; its link mailbox then refuses every put.
  std::atomic<int64_t> puts{-1};
  beforeAllow_ = [&](const std::string& code) {
    Result<core::LinkCode> c = core::ParseLinkCode(code, SystemClock::Instance().Now(), EngineSettings().hosts);
    ASSERT_TRUE(c) << c.error().Message();
    relay_.faults().Force({.path = "/v1/box/put", .box = core::BoxAddr(c->PhoneBox().view())}, {.status = 500});
    puts = relay_.Requests("/v1/box/put");
  };
  const std::string attempt = core::NewID();
  auto linking = std::async(std::launch::async, [&] {
    return Call("link", R"({"name":"Ноутбук","attempt":")" + attempt + "\"}");
  });
  // The phone's "wait" and "pack", then the device's "done", refused: the
  // records have arrived.
  const bool done_refused = engine::testing::WaitUntil(
      [&] { return puts.load() >= 0 && relay_.Requests("/v1/box/put") >= puts.load() + 3; }, kWait);
  EXPECT_EQ(Text("linkCancel", R"({"attempt":")" + attempt + "\"}"), "{}");
  ASSERT_TRUE(done_refused) << "the device never tried to send \"done\"";
  EXPECT_FALSE(linking.get()) << "the link could not finish";

  EXPECT_NE(running_.load(), nullptr) << "the old account runs on";
  const std::set<std::string> after = RecordNames();
  EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()))
      << "records of the old account went: " << before.size() << " before, " << after.size() << " after";
  EXPECT_EQ(Start(), WithTheWord(view));
  relay_.faults().ReportGone(box, false);
  ASSERT_EQ(events_.Await([](const std::string& e) { return e.starts_with("boxBack "); }), "boxBack {}");
  EXPECT_EQ(Start(), view);
  EXPECT_TRUE(LinkRefused(*guest_, events_, kWait)) << "the old account is in good standing again";
}

}  // namespace
}  // namespace zelvo::webhost
