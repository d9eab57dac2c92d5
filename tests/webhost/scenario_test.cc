// The desktop session against the relay on loopback with the headless phone
// as a separate process: linking by the QR picture the session posts
// (decoded with zbarimg, as a camera would read it), logging out with the
// relay gone and with "force", the phone unlinking the desktop, and the
// relay alone claiming the mailbox is gone: the desktop listens on, and may
// be linked to the phone again. The session is built with the devhost's
// data-root hooks, the way the page tests run it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "base/clock.h"
#include "base/encoding.h"
#include "core/account/relay_host.h"
#include "core/ids.h"
#include "demo/driver.h"
#include "devhost/web_session.h"
#include "engine/engine_world.h"
#include "engine/lock/lock.h"
#include "store/live_relay.h"
#include "store/support/scratch_dir.h"
#include "store/support/vaults.h"
#include "webhost/calls_hub.h"
#include "webhost/file_idb.h"
#include "webhost/qr_data.h"
#include "webhost/support/fake_keeper.h"
#include "webhost/support/posted_events.h"
#include "webhost/support/relay_word.h"

namespace zelvo::webhost {
namespace {

namespace fs = std::filesystem;
using demo::Driver;
using demo::In;
using json::RawJson;
using phone::Command;
using phone::Reply;
using testkit::LinkRefused;
using testkit::WithTheWord;

// How long any one step across the processes may take.
constexpr std::chrono::seconds kWait(30);
constexpr std::string_view kPng = "data:image/png;base64,";

// What a camera reads from a PNG data address: zbarimg's text of the QR
// codes in the picture, one a line, or "" when it finds none. Asked for
// QR codes only: in a QR pattern it may also see a one-dimensional code.
std::string ScanQR(const std::string& data_address, const fs::path& dir) {
  if (!data_address.starts_with(kPng)) return "";
  Result<Bytes> png = Unbase64(std::string_view(data_address).substr(kPng.size()));
  if (!png) return "";
  const fs::path file = dir / ("qr-" + core::NewID() + ".png");
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  }
  Result<std::unique_ptr<demo::Process>> zbar = demo::Process::Start(
      "zbarimg", {"/usr/bin/zbarimg", "--raw", "-q", "-Sdisable", "-Sqrcode.enable", file.string()}, dir);
  if (!zbar) return "";
  std::string text;
  while (std::optional<std::string> line = (*zbar)->ReadLine(In(kWait))) text += (text.empty() ? "" : "\n") + *line;
  (*zbar)->Stop(std::chrono::seconds(5));
  return text;
}

// A link address whose picture zbarimg, asked for every kind of code, also
// reads as a one-dimensional code (Codabar "D5-A") reads as the address
// alone.
TEST(ScanQRTest, ReadsTheQRCodeAlone) {
  const std::string address =
      "https://127.0.0.1:20610/l#ZLL2:Kk29RYrk9ZdEmbgDgItcx6Z7GnjyPTEEgiOjfhNHSyPLSApjFK1g7rCGX2yABzGP-3Mj9yOVxB2"
      "TwmTB86jzNTeyN-wIkg1m0sBpzMA9BBceuCVpkzvv91uAbBTGQUzdjnKpmpO4Nns4g7wRutHRbfEtVIQuesrTDv6zCv5OBX32NxsOEahmG7r"
      "f7vk";
  Result<std::string> png = qrData(address);
  ASSERT_TRUE(png) << png.error().Message();
  store::testkit::ScratchDir dir;
  EXPECT_EQ(ScanQR(*png, dir.path()), address);
}

class ScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::SetMainPinCost({1, 8, 1});
    engine::SetDuressCost({1, 8, 1});
    fs::create_directories(dir_ / "logs");
    phone_ = StartPhone();
    ASSERT_TRUE(Ask({.cmd = "create", .name = "Алиса"}).ok);
    guest_ = New(Options());
  }
  void TearDown() override {
    if (guest_) guest_->Close();
    guest_.reset();
    if (phone_) {
      (void)Ask({.cmd = "quit"});
      phone_->process().Stop(kWait);
    }
    engine::SetDuressCost({});
    engine::SetMainPinCost({});
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::unique_ptr<Driver> StartPhone() {
    Result<std::unique_ptr<demo::Process>> p =
        demo::Process::Start("phone",
                             {build_paths::kPhoneBin, "--dir", (dir_ / "phone").string(), "--base", relay_->Base(),
                              "--default-host", store::testing::kRelayName, "--test-relay"},
                             dir_ / "logs");
    if (!p) throw std::runtime_error(p.error().Message());
    return std::make_unique<Driver>(std::move(*p));
  }

  GuestOptions Options() {
    Result<GuestOptions> o = devhost::RootSession(root(), kv_, keeper_, events_.Recorder());
    EXPECT_TRUE(o) << o.error().Message();
    o->hub = CallsHub();
    o->clock = &clock_;
    o->onEngine = [this](engine::Engine* e, CallHub*) { running_ = e; };
    o->engineOptions.relay = relay_->TestMode();
    o->engineOptions.hosts = core::RelayHosts{store::testing::kRelayName, {}};
    o->engineOptions.tick = std::chrono::milliseconds(5);
    o->engineOptions.retry = std::chrono::milliseconds(20);
    o->engineOptions.link_pause = {std::chrono::milliseconds(1), std::chrono::milliseconds(20)};
    o->logoutCheckWait = std::chrono::seconds(5);
    o->logoutWait = std::chrono::seconds(5);
    return std::move(*o);
  }

  Reply Ask(Command c) {
    Result<Reply> r = phone_->Ask(std::move(c), In(kWait));
    if (!r) {
      ADD_FAILURE() << "phone: " << r.error().Message();
      return Reply{.id = -1, .ok = false};
    }
    return *r;
  }

  std::string Text(std::string_view m, std::string_view a = "{}") {
    Result<RawJson> r = guest_->Dispatch(m, RawJson{std::string(a)});
    return r ? r->text : "error: " + r.error().Message();
  }
  std::string Start() { return Text("start", "{\"base\":\"" + relay_->Base() + "\"}"); }
  Result<RawJson> Call(std::string_view m, std::string_view a = "{}") {
    return guest_->Dispatch(m, RawJson{std::string(a)});
  }

  // Waits for an event that `match` accepts among those posted after the
  // first `from`, moving the engine's clock by `step` each round; its text,
  // or "" after kWait.
  std::string AwaitEvent(const testkit::PostedEvents::Match& match,
                         std::chrono::milliseconds step = std::chrono::milliseconds(0), size_t from = 0) {
    if (step.count() <= 0) return events_.Await(match, from);
    return events_.Await(match, from, [this, step] { clock_.Advance(step.count()); });
  }

  // Links the fresh session to the phone: the phone scans the code of the
  // first picture posted and allows it.
  void Link(std::string_view name) {
    ASSERT_EQ(Start().find(R"("fresh":true)") != std::string::npos, true);
    auto linked = std::async(std::launch::async, [&] { return Text("link", "{\"name\":\"" + std::string(name) + "\"}"); });
    const std::string qr = AwaitEvent([](const std::string& e) {
      return e.starts_with("linkQR ") && e.find(R"("png":"data:image/png;base64,)") != std::string::npos;
    });
    ASSERT_FALSE(qr.empty()) << "no QR picture posted";
    Result<json::Value> doc = json::Parse(std::string_view(qr).substr(7));
    ASSERT_TRUE(doc && doc->is_object());
    std::string png;
    for (const json::Member& m : doc->as_object()) {
      if (m.name == "png") png = m.value.as_string();
      if (m.name == "life") {
        EXPECT_EQ(m.value.as_int(), 120000);
      }
    }
    const std::string code = ScanQR(png, dir_);
    ASSERT_FALSE(code.empty()) << "zbarimg read no code";
    const Reply scanned = Ask({.cmd = "scan", .text = code});
    ASSERT_TRUE(scanned.ok) << scanned.error << " " << scanned.message;
    EXPECT_EQ(scanned.name, name);
    EXPECT_EQ(scanned.kind, 2);
    ASSERT_TRUE(Ask({.cmd = "allow", .ok = true}).ok);
    EXPECT_EQ(linked.get(), "{}");
    EXPECT_EQ(events_.Count(R"(linkQR {"allowed":true,"png":""})"), 1u);
  }

  // The phone's mailbox as the running desktop knows it; empty when none runs.
  Bytes PhoneBox() {
    engine::Engine* e = running_;
    Bytes box;
    if (e) engine::EngineInternals::With(*e, [&](core::Account& a, engine::State&, engine::Prefs&) { box = a.Own->Box; });
    return box;
  }

  // The relay answers the desktop's copies for the phone's mailbox (single
  // and batch puts) with "gone"; the phone still reads it.
  void RefuseCopiesTo(const Bytes& phone_box) {
    relay_->faults().Force({.path = "/v1/box/put", .box = phone_box}, {.status = 404, .error = "Ящик не найден"});
    relay_->faults().ForceItemStatus(phone_box, 404);
  }

  // Waits until the phone's chat `chat` holds `text`.
  bool PhoneHas(const std::string& chat, const std::string& text) {
    const auto give_up = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < give_up) {
      for (const phone::Line& l : Ask({.cmd = "read", .chat = chat}).lines) {
        if (l.text == text) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Every device but the phone, as the phone lists them.
  std::vector<std::string> DesktopIDs() {
    std::vector<std::string> ids;
    for (const engine::DeviceInfo& d : Ask({.cmd = "devices"}).devices) {
      if (!d.This) ids.push_back(d.ID.ToText());
    }
    return ids;
  }

  // The desktop as the phone lists it.
  std::string DesktopID() {
    const Reply devices = Ask({.cmd = "devices"});
    for (const engine::DeviceInfo& d : devices.devices) {
      if (!d.This) return d.ID.ToText();
    }
    return "";
  }

  // The running desktop's own mailbox address; empty when none runs.
  Bytes DesktopBox() {
    engine::Engine* e = running_;
    Bytes box;
    if (e) engine::EngineInternals::With(*e, [&](core::Account& a, engine::State&, engine::Prefs&) { box = a.MyBox(); });
    return box;
  }

  // Waits until the running desktop's chat `cid` holds `text`, moving the
  // engine's clock by `step` each round.
  bool DesktopHas(std::string_view cid, std::string_view text,
                  std::chrono::milliseconds step = std::chrono::milliseconds(0)) {
    const auto give_up = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < give_up) {
      if (Text("messages", "{\"cid\":\"" + std::string(cid) + "\"}").find(text) != std::string::npos) return true;
      if (step.count() > 0) clock_.Advance(step.count());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Waits until the records are gone (the wipe runs on a task of its own).
  bool Wiped() {
    const auto give_up = std::chrono::steady_clock::now() + kWait;
    while (HasRecords() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !HasRecords();
  }

  // The phone scans the code of the next QR picture posted after `seen`
  // events and allows it.
  void PhoneScansNextCode(size_t seen) {
    const std::string qr = AwaitEvent(
        [](const std::string& e) {
          return e.starts_with("linkQR ") && e.find(R"("png":"data:image/png;base64,)") != std::string::npos;
        },
        {}, seen);
    ASSERT_FALSE(qr.empty()) << "no QR picture posted";
    const size_t at = qr.find(kPng);
    const std::string png = qr.substr(at, qr.find('"', at) - at);
    const std::string code = ScanQR(png, dir_);
    ASSERT_FALSE(code.empty()) << "zbarimg read no code";
    const Reply scanned = Ask({.cmd = "scan", .text = code});
    ASSERT_TRUE(scanned.ok) << scanned.error << " " << scanned.message;
    ASSERT_TRUE(Ask({.cmd = "allow", .ok = true}).ok);
  }

  fs::path root() const { return dir_ / "root"; }
  bool HasRecords() {
    Result<std::shared_ptr<FileIdb>> idb = OpenFileIdb(root());
    if (!idb) return false;
    Result<Records> all = (*idb)->All();
    return all && !all->empty();
  }

  const fs::path dir_ = fs::path(::testing::TempDir()) / ("scenario-" + core::NewID());
  std::unique_ptr<store::testing::LiveRelay> relay_ =
      std::make_unique<store::testing::LiveRelay>(relay::RelayOptions{.hold = std::chrono::milliseconds(40)});
  ManualClock clock_{SystemClock::Instance().Now().count()};
  std::shared_ptr<store::testkit::MemVault> kv_ = std::make_shared<store::testkit::MemVault>();
  std::shared_ptr<testkit::FakeKeeper> keeper_ = std::make_shared<testkit::FakeKeeper>(false);
  std::unique_ptr<Driver> phone_;
  testkit::PostedEvents events_{kWait};
  std::shared_ptr<Guest> guest_;
  std::atomic<engine::Engine*> running_{nullptr};
};

TEST_F(ScenarioTest, LinksByTheQRPictureThenLogsOutWithoutTheRelay) {
  ASSERT_NO_FATAL_FAILURE(Link("Рабочий стол"));
  const std::string view = Start();
  EXPECT_NE(view.find(R"("linked":true)"), std::string::npos) << view;
  EXPECT_NE(view.find(R"("name":"Алиса")"), std::string::npos) << view;
  EXPECT_EQ(Start(), view) << "a second start answers the same view";
  EXPECT_FALSE(DesktopID().empty()) << "the phone lists the desktop";
  EXPECT_TRUE(HasRecords());

  // Without the relay the check fails: nothing is erased.
  relay_->server().Stop();
  EXPECT_EQ(Text("logout"), R"({"nonet":true})");
  EXPECT_TRUE(HasRecords());
  EXPECT_EQ(Start(), view);
  // "force" logs out anyway: the farewell cannot leave, the data root goes.
  EXPECT_EQ(Text("logout", R"({"force":true})"), R"({"told":false})");
  EXPECT_FALSE(HasRecords());
  EXPECT_FALSE(fs::exists(root() / "lock.bin"));
  EXPECT_NE(Start().find(R"("fresh":true)"), std::string::npos);
}

TEST_F(ScenarioTest, ThePhoneUnlinkingTheDesktopErasesIt) {
  ASSERT_NO_FATAL_FAILURE(Link("Ноутбук"));
  ASSERT_NE(Start().find(R"("linked":true)"), std::string::npos);
  const std::string desk = DesktopID();
  ASSERT_FALSE(desk.empty());
  ASSERT_TRUE(Ask({.cmd = "unlink", .dev = desk}).ok);
  EXPECT_EQ(AwaitEvent([](const std::string& e) { return e.starts_with("unlinked "); }), "unlinked {}");
  // The wipe runs on a task of its own: wait until the folder is empty.
  const auto give_up = std::chrono::steady_clock::now() + kWait;
  while (HasRecords() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(HasRecords());
  EXPECT_NE(Start().find(R"("fresh":true)"), std::string::npos);
  EXPECT_EQ(events_.Count("unlinked {}"), 1u);
}

TEST_F(ScenarioTest, TheRelayAloneCannotEraseTheDesktop) {
  ASSERT_NO_FATAL_FAILURE(Link("Ноутбук"));
  const std::string view = Start();
  ASSERT_NE(view.find(R"("linked":true)"), std::string::npos);
  // Every mailbox read answers "gone", twice more than the grace apart.
  relay_->faults().Force({.path = "/v1/box/get"}, {.status = 404, .error = "Ящик не найден"});
  EXPECT_EQ(AwaitEvent([](const std::string& e) { return e.starts_with("unlinked "); }, std::chrono::seconds(1)),
            R"(unlinked {"relay":true})");
  EXPECT_TRUE(HasRecords()) << "the relay's word erases nothing";
  EXPECT_EQ(Start(), WithTheWord(view));

  // The next run finds the account as it was; the phone's own unlink then
  // erases it.
  relay_->faults().Clear();
  guest_->Close();
  guest_ = New(Options());
  EXPECT_NE(Start().find(R"("linked":true)"), std::string::npos);
  const std::string desk = DesktopID();
  ASSERT_FALSE(desk.empty());
  ASSERT_TRUE(Ask({.cmd = "unlink", .dev = desk}).ok);
  EXPECT_EQ(AwaitEvent([](const std::string& e) { return e == "unlinked {}"; }), "unlinked {}");
  const auto give_up = std::chrono::steady_clock::now() + kWait;
  while (HasRecords() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(HasRecords());
}

// The relay lies about the desktop's mailbox for 90 s, then is honest: the
// desktop reads on meanwhile, hears the mailbox again, gets a later text,
// and the phone's own unlink still erases it.
TEST_F(ScenarioTest, AfterTheRelaysWordAloneTheDesktopKeepsListening) {
  ASSERT_NO_FATAL_FAILURE(Link("Ноутбук"));
  const std::string view = Start();
  ASSERT_NE(view.find(R"("linked":true)"), std::string::npos);
  EXPECT_TRUE(LinkRefused(*guest_, events_, kWait))
      << "a running account in good standing is not linked over";
  const Bytes box = DesktopBox();
  ASSERT_FALSE(box.empty());
  relay_->faults().ReportGone(box);
  const int64_t gone_at = clock_.Now().count();
  EXPECT_EQ(AwaitEvent([](const std::string& e) { return e.starts_with("unlinked "); }, std::chrono::seconds(1)),
            R"(unlinked {"relay":true})");
  // The relay keeps saying so until 90 s have passed.
  while (clock_.Now().count() - gone_at < 90'000) {
    clock_.Advance(1'000);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(HasRecords()) << "the relay's word erases nothing";
  EXPECT_EQ(events_.Count(R"(unlinked {"relay":true})"), 1u) << "told once";

  relay_->faults().ReportGone(box, false);
  EXPECT_EQ(AwaitEvent([](const std::string& e) { return e.starts_with("boxBack "); }, std::chrono::seconds(1)),
            "boxBack {}");
  EXPECT_TRUE(LinkRefused(*guest_, events_, kWait))
      << "once the mailbox answers, the account is in good standing again";
  const std::string later = "после лжи " + core::NewID();
  ASSERT_TRUE(Ask({.cmd = "send", .text = later, .chat = "self"}).ok);
  EXPECT_TRUE(DesktopHas("self", later)) << "a text sent once the relay is honest arrives";

  const std::string desk = DesktopID();
  ASSERT_FALSE(desk.empty());
  ASSERT_TRUE(Ask({.cmd = "unlink", .dev = desk}).ok);
  EXPECT_EQ(AwaitEvent([](const std::string& e) { return e == "unlinked {}"; }), "unlinked {}");
  EXPECT_TRUE(Wiped()) << "the phone's own unlink erases";
  EXPECT_NE(Start().find(R"("fresh":true)"), std::string::npos);
}

// On the relay's word alone the user links the computer again to the same
// phone: a cancelled attempt leaves the account running as it was; the link
// that succeeds replaces it, and the chats come back from the phone.
TEST_F(ScenarioTest, LinkingAgainOnTheRelaysWordAloneReplacesTheAccount) {
  ASSERT_NO_FATAL_FAILURE(Link("Ноутбук"));
  const std::string view = Start();
  ASSERT_NE(view.find(R"("linked":true)"), std::string::npos);
  const std::string before = "до лжи " + core::NewID();
  ASSERT_TRUE(Ask({.cmd = "send", .text = before, .chat = "self"}).ok);
  ASSERT_TRUE(DesktopHas("self", before));
  const std::vector<std::string> old_desks = DesktopIDs();
  relay_->faults().ReportGone(DesktopBox());
  ASSERT_EQ(AwaitEvent([](const std::string& e) { return e.starts_with("unlinked "); }, std::chrono::seconds(1)),
            R"(unlinked {"relay":true})");

  // A cancelled link: the old account runs on as it was, and may still be
  // linked over.
  {
    const size_t seen = events_.Count();
    auto cancelled = std::async(std::launch::async, [&] { return Call("link", R"({"name":"Ноутбук"})"); });
    ASSERT_FALSE(AwaitEvent([](const std::string& e) { return e.starts_with("linkQR "); }, {}, seen).empty());
    EXPECT_EQ(Text("linkCancel"), "{}");
    Result<RawJson> r = cancelled.get();
    EXPECT_FALSE(r);
    EXPECT_EQ(Start(), WithTheWord(view));
    EXPECT_TRUE(HasRecords());
    EXPECT_TRUE(DesktopHas("self", before));
  }

  const size_t seen = events_.Count();
  auto linked = std::async(std::launch::async, [&] { return Text("link", R"({"name":"Ноутбук"})"); });
  ASSERT_NO_FATAL_FAILURE(PhoneScansNextCode(seen));
  EXPECT_EQ(linked.get(), "{}");
  EXPECT_EQ(running_.load(), nullptr) << "the old account stopped";
  const std::string again = Start();
  EXPECT_NE(again.find(R"("linked":true)"), std::string::npos) << again;
  EXPECT_NE(again.find(R"("name":"Алиса")"), std::string::npos) << again;
  EXPECT_TRUE(DesktopHas("self", before)) << "the chats come back within the phone's history window";
  const std::vector<std::string> desks = DesktopIDs();
  EXPECT_TRUE(std::any_of(desks.begin(), desks.end(), [&](const std::string& d) {
    return std::find(old_desks.begin(), old_desks.end(), d) == old_desks.end();
  })) << "the phone lists a new device";
  const std::string after = "после " + core::NewID();
  ASSERT_TRUE(Ask({.cmd = "send", .text = after, .chat = "self"}).ok);
  EXPECT_TRUE(DesktopHas("self", after)) << "the new mailbox is read";
  EXPECT_TRUE(LinkRefused(*guest_, events_, kWait));
}

// The relay answers the desktop's copies for the phone's mailbox with "gone"
// for 150 s, then honestly, twice in a row. Each time the relay's word comes
// a whole grace after the first refusal, erases nothing and is offered again
// to a page loaded meanwhile; once the phone's mailbox takes a copy, texts go
// both ways, the page is told within a grace and the account may not be
// linked over any more.
TEST_F(ScenarioTest, ThePhonesMailboxRefusingTheCopiesForAWhileTwice) {
  ASSERT_NO_FATAL_FAILURE(Link("Ноутбук"));
  const std::string view = Start();
  ASSERT_NE(view.find(R"("linked":true)"), std::string::npos);
  const Bytes phone_box = PhoneBox();
  ASSERT_FALSE(phone_box.empty());
  constexpr int64_t kGrace = 60'000;
  auto episode = [&](int n) {
    const size_t seen = events_.Count();
    RefuseCopiesTo(phone_box);
    const int64_t gone_at = clock_.Now().count();
    const int64_t puts = relay_->Requests("/v1/box/putmany");
    const std::string during = "во время " + std::to_string(n) + " " + core::NewID();
    ASSERT_EQ(Text("send", R"({"cid":"self","text":")" + during + "\"}"), "{}");
    ASSERT_TRUE(engine::testing::WaitUntil([&] { return relay_->Requests("/v1/box/putmany") > puts; }, kWait))
        << "the copy was not tried";
    ASSERT_EQ(AwaitEvent([](const std::string& e) { return e.starts_with("unlinked "); }, std::chrono::seconds(1), seen),
              R"(unlinked {"relay":true})")
        << "word " << n << " did not come";
    EXPECT_GE(clock_.Now().count() - gone_at, kGrace) << "word " << n << " came before a whole grace";
    EXPECT_EQ(Start(), WithTheWord(view)) << "a page loaded now is offered the choice";
    while (clock_.Now().count() - gone_at < 150'000) {
      clock_.Advance(1'000);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(HasRecords()) << "the relay's word erases nothing";
    EXPECT_EQ(events_.Count(R"(unlinked {"relay":true})"), static_cast<size_t>(n)) << "told once each time";

    // Honest again: a text each way, and the word is taken back.
    relay_->faults().Clear();
    const int64_t honest_at = clock_.Now().count();
    const std::string from_phone = "с телефона " + std::to_string(n) + " " + core::NewID();
    ASSERT_TRUE(Ask({.cmd = "send", .text = from_phone, .chat = "self"}).ok);
    EXPECT_TRUE(DesktopHas("self", from_phone));
    const std::string from_desk = "с компьютера " + std::to_string(n) + " " + core::NewID();
    ASSERT_EQ(Text("send", R"({"cid":"self","text":")" + from_desk + "\"}"), "{}");
    // The clock runs on meanwhile, a tenth of a second at a time.
    ASSERT_EQ(AwaitEvent([](const std::string& e) { return e.starts_with("boxBack "); }, std::chrono::milliseconds(100),
                         seen),
              "boxBack {}")
        << "no boxBack once the phone's mailbox took the copies";
    EXPECT_LE(clock_.Now().count() - honest_at, kGrace) << "boxBack came later than a grace";
    EXPECT_TRUE(PhoneHas("self", during)) << "the copy refused meanwhile arrives";
    EXPECT_TRUE(PhoneHas("self", from_desk));
    EXPECT_TRUE(LinkRefused(*guest_, events_, kWait)) << "the account is in good standing again";
    EXPECT_EQ(Start(), view);
  };
  ASSERT_NO_FATAL_FAILURE(episode(1));
  ASSERT_NO_FATAL_FAILURE(episode(2));
}

// On the relay's word the page sends `link` and, at once, its `linkCancel`;
// the session may get them in either order. A cancel ends the link of its
// attempt whichever comes first, and never a later, separate one.
TEST_F(ScenarioTest, ACancelEndsTheLinkItWasSentFor) {
  ASSERT_NO_FATAL_FAILURE(Link("Ноутбук"));
  const std::string view = Start();
  relay_->faults().ReportGone(DesktopBox());
  ASSERT_EQ(AwaitEvent([](const std::string& e) { return e.starts_with("unlinked "); }, std::chrono::seconds(1)),
            R"(unlinked {"relay":true})");
  auto linkCall = [&](const std::string& attempt) {
    return std::async(std::launch::async, [this, attempt] {
      return Call("link", R"({"name":"Ноутбук","attempt":")" + attempt + "\"}");
    });
  };
  auto cancel = [&](const std::string& attempt) {
    EXPECT_EQ(Text("linkCancel", R"({"attempt":")" + attempt + "\"}"), "{}");
  };
  // Whether the link ended by itself within the bound; one that did not is
  // cancelled still, so that the case never waits for a scan.
  auto ends = [&](std::future<Result<RawJson>>& linking, const std::string& attempt) {
    const bool ended = linking.wait_for(kWait) == std::future_status::ready;
    if (!ended) {
      cancel(attempt);
      (void)Call("linkCancel");
    }
    Result<RawJson> r = linking.get();
    EXPECT_FALSE(r) << "the cancelled link succeeded";
    return ended;
  };
  struct Order {
    const char* name;
    bool cancel_first;
  };
  for (const Order& order : {Order{"the cancel first", true}, Order{"the link first", false}}) {
    SCOPED_TRACE(order.name);
    const std::string attempt = core::NewID();
    const size_t seen = events_.Count();
    std::future<Result<RawJson>> linking;
    if (order.cancel_first) {
      cancel(attempt);
      linking = linkCall(attempt);
    } else {
      linking = linkCall(attempt);
      cancel(attempt);
    }
    EXPECT_TRUE(ends(linking, attempt)) << "the link ran on after its cancel";
    if (order.cancel_first) {
      // The link has returned: whatever it showed was posted before.
      const std::vector<std::string> posted = events_.Since(seen);
      EXPECT_TRUE(std::none_of(posted.begin(), posted.end(),
                               [](const std::string& e) { return e.starts_with("linkQR "); }))
          << "a link cancelled before it began showed a code";
    }
    EXPECT_EQ(Start(), WithTheWord(view)) << "the account runs on as it was";
    EXPECT_TRUE(HasRecords());
  }

  // Those cancels are stale now: the next link runs until its own.
  const std::string attempt = core::NewID();
  const size_t seen = events_.Count();
  auto linking = linkCall(attempt);
  EXPECT_FALSE(AwaitEvent([](const std::string& e) { return e.starts_with(R"(linkQR {"life")"); }, {}, seen).empty())
      << "a later link was ended by an earlier cancel";
  cancel(attempt);
  EXPECT_TRUE(ends(linking, attempt));
  EXPECT_EQ(Start(), WithTheWord(view));
}

}  // namespace
}  // namespace zelvo::webhost
