// The account session on a scratch data root with the real engine, the
// record folder and the fake keeper: start in each state, link's argument
// checks, wipe, lock, close, and the dispatcher's gates.
#include "webhost/guest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "core/errors.h"
#include "engine/lock/lock.h"
#include "i18n/err.h"
#include "store/support/vaults.h"
#include "webhost/args.h"
#include "webhost/calls_hub.h"
#include "webhost/dispatch.h"
#include "webhost/errors.h"
#include "webhost/frames.h"
#include "webhost/group_methods.h"
#include "webhost/guest_calls.h"
#include "webhost/key_sync.h"
#include "webhost/save_watch.h"
#include "webhost/lock_rec.h"
#include "webhost/open_with.h"
#include "webhost/support/fake_keeper.h"
#include "webhost/support/folder_fixture.h"
#include "webhost/support/stored_account.h"
#include "webhost/web_disk.h"

namespace zelvo::webhost {
namespace {

using json::RawJson;
using store::testkit::MemVault;
using store::testkit::ScratchDir;
using testkit::FakeKeeper;

// A desktop data root: the record folder, "lock.bin", one host vault for
// every open (the machine's key-encryption key), and the events posted.
class GuestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::SetMainPinCost({1, 8, 1});
    engine::SetDuressCost({1, 8, 1});
    // The lock record's saves fail while failSaves_ is set.
    AtomicWriteOptions writes;
    writes.rename_attempts = 1;
    writes.rename = [this](const std::filesystem::path& from, const std::filesystem::path& to) {
      if (failSaves_) return std::make_error_code(std::errc::io_error);
      return AtomicWriteOptions::RenameFile(from, to);
    };
    // ... and the folder flush after the rename while failFlushes_ is set.
    writes.flush_folder = [this](const std::filesystem::path& folder) -> Status {
      if (failFlushes_) return Fail(Error::New("flush folder: EIO"));
      return FlushFolder(folder);
    };
    box_ = FileBox::Make(root_ / "lock.bin", writes).value();
    guest_ = New(Options());
  }
  void TearDown() override {
    guest_.reset();
    engine::SetDuressCost({});
    engine::SetMainPinCost({});
  }

  GuestOptions Options() {
    GuestOptions o;
    o.emit = [this](std::string_view ev, const RawJson& d) {
      std::lock_guard lock(mu_);
      events_.push_back(std::string(ev) + " " + d.text);
    };
    o.open = [this]() -> Result<OpenedStore> {
      idb_ = std::make_shared<testkit::FailingIdb>(OpenFileIdb(root_.path()).value());
      Result<std::shared_ptr<WebDisk>> disk = LoadWebDisk(idb_, nullptr);
      if (!disk) return Fail(disk.error());
      ++opens_;
      std::lock_guard lock(mu_);
      disk_ = *disk;
      return OpenedStore{*disk, kv_};
    };
    o.wipeStore = [this]() -> Status {
      FileIdb folder(root_.path());
      if (Status s = folder.WipeRecords(); !s) return s;
      std::error_code ec;
      std::filesystem::remove(root_ / "lock.bin", ec);
      return {};
    };
    o.replace = [this](const Records& records) -> Status {
      std::lock_guard lock(mu_);
      disk_->OnWrite(nullptr);
      return disk_->ReplaceAll(records);
    };
    o.lbox = box_;
    o.keeper = keeper_;
    o.onEngine = [this](engine::Engine* e, CallHub* h) {
      if (e) ++engines_;
      running_ = e;
      hub_now_ = h;
    };
    o.hub = hub_;
    return o;
  }

  // An account named `name` stored in the folder, as an earlier run left it.
  void StoreAccount(std::string_view name) { testkit::StoreAccountAt(root_.path(), box_, kv_, keeper_, name); }

  // The same, with the lock on under `pin` (and `duress` when given) and the
  // lock record sealed by the keeper, as a locked desktop leaves it.
  void StoreLockedAccount(std::string_view name, std::string_view pin, std::string_view duress) {
    testkit::StoreAccountAt(root_.path(), box_, kv_, keeper_, name, pin, duress);
  }

#ifdef ZELVO_COUNT_SECRETS
  // Starts and unlocks a sealed account: the live secrets before it started
  // (the host vault's and the keeper's).
  long UnlockedRun() {
    StoreLockedAccount("Ann", "1234567890", "");
    const long before = LiveSecrets();
    EXPECT_NE(Text("start").find(R"("locked":true)"), std::string::npos);
    EXPECT_NE(Text("unlock", R"({"pin":"1234567890"})").find(R"("ok":true)"), std::string::npos);
    return before;
  }
#endif

  Result<RawJson> Call(std::string_view m, std::string_view a = "{}") {
    return guest_->Dispatch(m, RawJson{std::string(a)});
  }
  std::string Text(std::string_view m, std::string_view a = "{}") {
    Result<RawJson> r = Call(m, a);
    return r ? r->text : "error: " + r.error().Message();
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }

  ScratchDir root_;
  std::shared_ptr<MemVault> kv_ = std::make_shared<MemVault>();
  std::shared_ptr<FakeKeeper> keeper_ = std::make_shared<FakeKeeper>(false);
  std::shared_ptr<FileBox> box_;
  std::atomic<bool> failSaves_{false};
  std::atomic<bool> failFlushes_{false};
  std::shared_ptr<testkit::FailingIdb> idb_;
  std::shared_ptr<WebDisk> disk_;
  std::atomic<int> opens_{0};
  std::atomic<int> engines_{0};
  std::atomic<engine::Engine*> running_{nullptr};
  HubMaker hub_;  // empty: the silent hub
  std::atomic<CallHub*> hub_now_{nullptr};
  std::mutex mu_;
  std::vector<std::string> events_;
  std::shared_ptr<Guest> guest_;
};

constexpr std::string_view kFresh = R"({"id":"","name":"","web":false,"fresh":true})";

TEST_F(GuestTest, FreshDesktopStartsFreshAndStaysSo) {
  EXPECT_EQ(Text("start", R"({"base":"http://127.0.0.1:9"})"), kFresh);
  ASSERT_TRUE(std::filesystem::exists(root_ / "lock.bin"));
  const std::string lock_file = testkit::ReadText(root_ / "lock.bin");
  EXPECT_EQ(Text("start"), kFresh);
  EXPECT_EQ(opens_, 1) << "a second start opens nothing";
  EXPECT_EQ(testkit::ReadText(root_ / "lock.bin"), lock_file) << "nor touches the lock record";
  EXPECT_FALSE(guest_->Sealed());
  // No engine on a fresh desktop: table methods are not started.
  EXPECT_TRUE(Call("home").error().Is(ErrNotStarted()));
}

TEST_F(GuestTest, StaleSealedRecordOnFreshDesktopIsReplaced) {
  LockRec old;
  old.ST = keeper_->SealPIN(Secret(Bytes(32, 7)), "1234567890").value();
  ASSERT_TRUE(saveRec(*box_, *kv_, old));
  ASSERT_EQ(keeper_->Live().size(), 1u);

  EXPECT_EQ(Text("start"), kFresh);
  LockRec now = loadRec(*box_, *kv_).value().value();
  EXPECT_FALSE(sealed(now));
  EXPECT_EQ(now.S.size(), 32u);
  EXPECT_TRUE(keeper_->Live().empty()) << "the old seal is dropped from the keeper";
}

TEST_F(GuestTest, InterruptedDuressWipeFinishesAtStart) {
  {
    auto disk = LoadWebDisk(OpenFileIdb(root_.path()).value(), nullptr).value();
    ASSERT_TRUE(disk->Write("duress-flag", ToBytes(std::string_view("x"))));
  }
  StoreAccount("Ann");
  EXPECT_EQ(Text("start"), kFresh);
  auto disk = LoadWebDisk(OpenFileIdb(root_.path()).value(), nullptr).value();
  EXPECT_FALSE(disk->Read("duress-flag").value().has_value());
  EXPECT_FALSE(disk->Read("key.wrapped").value().has_value());
}

TEST_F(GuestTest, OnlyTheDuressFlagStartsFresh) {
  {
    auto disk = LoadWebDisk(OpenFileIdb(root_.path()).value(), nullptr).value();
    ASSERT_TRUE(disk->Write("duress-flag", ToBytes(std::string_view("x"))));
  }
  EXPECT_EQ(Text("start"), kFresh);
  auto disk = LoadWebDisk(OpenFileIdb(root_.path()).value(), nullptr).value();
  EXPECT_FALSE(disk->Read("duress-flag").value().has_value());
}

TEST_F(GuestTest, StoredAccountRunsAndSecondStartOpensNothing) {
  StoreAccount("Ann");
  std::string first = Text("start", R"({"base":"http://127.0.0.1:9"})");
  Result<json::Value> view = json::Parse(first);
  ASSERT_TRUE(view && view->is_object()) << first;
  EXPECT_NE(first.find(R"("name":"Ann")"), std::string::npos) << first;
  EXPECT_NE(first.find(R"("linked":false)"), std::string::npos) << first;
  EXPECT_NE(first.find(R"("caps":{)"), std::string::npos) << first;
  EXPECT_NE(first.find(R"("protect":true)"), std::string::npos) << first;
  EXPECT_EQ(Text("start"), first);
  EXPECT_EQ(opens_, 1);
  EXPECT_EQ(engines_, 1);
  // The desktop's share of the main device's methods.
  for (std::string_view m : {"newInvite", "linkScan", "linkAllow", "unlink", "checkQR", "mergeKeys",
                             "transferOffer", "transferReceive"}) {
    EXPECT_TRUE(Call(m).error().Is(core::ErrNotPrimary())) << m;
  }
  // Only a linked device logs out; an account made here is its own main one.
  EXPECT_TRUE(Call("logout", R"({"force":true})").error().Is(core::ErrNotPrimary()));
  EXPECT_NE(Text("start").find(R"("name":"Ann")"), std::string::npos) << "logout refused, nothing changed";
  Result<RawJson> nope = Call("noSuchMethod");
  ASSERT_FALSE(nope);
  EXPECT_TRUE(nope.error().Is(ErrNoMethod()));
  EXPECT_EQ(i18n::Code(nope.error())->p.at("method"), "noSuchMethod");
}

TEST_F(GuestTest, LinkRefusesBadArguments) {
  ASSERT_EQ(Text("start"), kFresh);
  for (std::string_view a : {"{}", R"({"name":5})", R"({"name":null})", "", "[1]"}) {
    Result<RawJson> r = Call("link", a);
    ASSERT_FALSE(r) << a;
    EXPECT_TRUE(r.error().Is(ErrBadArgs())) << a;
  }
  EXPECT_EQ(Text("start"), kFresh);
}

TEST_F(GuestTest, LinkBeforeStartIsNotStarted) {
  EXPECT_TRUE(Call("link", R"({"name":"PC"})").error().Is(ErrNotStarted()));
  EXPECT_TRUE(Call("logout").error().Is(ErrNotStarted()));
  EXPECT_TRUE(Call("unlock", R"({"pin":"1234567890"})").error().Is(ErrNotStarted()));
  EXPECT_EQ(Text("lock"), R"({"stopped":false})");
}

TEST_F(GuestTest, LinkCancelDuringLinkLeavesTheSessionFresh) {
  ASSERT_EQ(Text("start", R"({"base":"http://127.0.0.1:9"})"), kFresh);
  std::thread linker([&] {
    Result<RawJson> r = Call("link", R"({"name":"  PC  "})");
    EXPECT_FALSE(r);
  });
  // The link may end on its own (nothing answers at the relay address) or by
  // the cancel; either way the session stays fresh.
  EXPECT_EQ(Text("linkCancel"), "{}");
  linker.join();
  EXPECT_EQ(Text("linkCancel"), "{}");
  EXPECT_EQ(Text("start"), kFresh);
}

TEST_F(GuestTest, WipeErasesAndStopsTheEngine) {
  StoreAccount("Ann");
  ASSERT_NE(Text("start").find("Ann"), std::string::npos);
  EXPECT_EQ(Text("wipe"), "{}");
  std::vector<std::string> ev = Events();
  EXPECT_NE(std::find(ev.begin(), ev.end(), "stopRing {}"), ev.end());
  EXPECT_NE(std::find(ev.begin(), ev.end(), "closeCall {}"), ev.end());
  EXPECT_FALSE(std::filesystem::exists(root_ / "lock.bin"));
  EXPECT_TRUE(Call("home").error().Is(ErrNotStarted()));
  EXPECT_EQ(Text("start"), kFresh);
}

TEST_F(GuestTest, LockOfAPlainRecordKeepsTheEngine) {
  StoreAccount("Ann");
  ASSERT_NE(Text("start").find("Ann"), std::string::npos);
  EXPECT_EQ(Text("lock"), R"({"stopped":false})");
  EXPECT_NE(Text("start").find("Ann"), std::string::npos);
  EXPECT_EQ(engines_, 1);
}

constexpr std::string_view kPin = "1234567890";
constexpr std::string_view kDuress = "5555555555";

TEST_F(GuestTest, LockedDesktopUnlocksWithThePinAndLocksAgain) {
  StoreLockedAccount("Ann", kPin, "");
  const std::string locked = Text("start");
  EXPECT_NE(locked.find(R"("locked":true)"), std::string::npos) << locked;
  EXPECT_NE(locked.find(R"("name":"Ann")"), std::string::npos) << locked;
  EXPECT_TRUE(guest_->Sealed());
  EXPECT_TRUE(Call("home").error().Is(ErrLocked()));
  EXPECT_TRUE(Call("noSuchMethod").error().Is(ErrLocked())) << "a stopped session answers before the table";

  // Too short and too long count as wrong, without opening the seal.
  for (std::string_view pin : {"12345", "1234567890123", "1234567899"}) {
    std::string r = Text("unlock", std::string(R"({"pin":")") + std::string(pin) + "\"}");
    EXPECT_NE(r.find(R"("bad":true)"), std::string::npos) << pin << ": " << r;
    EXPECT_NE(r.find(R"("ok":false)"), std::string::npos) << pin << ": " << r;
  }
  std::string r = Text("unlock", R"({"PIN":"1234567890"})");
  EXPECT_NE(r.find(R"("ok":true)"), std::string::npos) << r;
  EXPECT_NE(r.find(R"("me":{"id":")"), std::string::npos) << r;
  EXPECT_NE(Text("start").find(R"("name":"Ann")"), std::string::npos);
  EXPECT_EQ(engines_, 1);

  EXPECT_EQ(Text("lock"), R"({"stopped":true})");
  EXPECT_TRUE(Call("home").error().Is(ErrLocked()));
  EXPECT_NE(Text("start").find(R"("locked":true)"), std::string::npos);
  r = Text("unlock", R"({"pin":"1234567890"})");
  EXPECT_NE(r.find(R"("ok":true)"), std::string::npos) << r;
  EXPECT_EQ(engines_, 2);
}

// The real calls hub made for each run: it answers call pages through the
// session's hub, and every stop of the run (lock, close) ends its long polls
// at once and refuses later requests.
TEST_F(GuestTest, RealHubAnswersCallPagesAndStopsWithItsRun) {
  StoreLockedAccount("Ann", kPin, "");
  // The test keeps each hub it was given, as a page call in flight does.
  std::mutex hubs_mu;
  std::vector<std::shared_ptr<CallHub>> hubs;
  hub_ = [&, real = CallsHub()](engine::Engine& e, HubHost host) {
    std::shared_ptr<CallHub> h = real(e, std::move(host));
    std::lock_guard lock(hubs_mu);
    hubs.push_back(h);
    return h;
  };
  guest_ = New(Options());
  ASSERT_NE(Text("start").find(R"("locked":true)"), std::string::npos);
  EXPECT_EQ(hub_now_.load(), nullptr) << "no hub while locked";
  ASSERT_NE(Text("unlock", R"({"pin":"1234567890"})").find(R"("ok":true)"), std::string::npos);
  CallHub* first = hub_now_.load();
  ASSERT_NE(first, nullptr);

  struct Row {
    std::string_view path, data, reply;
  };
  const Row rows[] = {
      {"/api/state", "null", R"({"status":200,"body":"{\"ended\":true}\n"})"},
      {"/api/state", "", R"({"status":200,"body":"{\"ended\":true}\n"})"},
      {"api/state", "null", R"({"status":400,"body":""})"},
      {"", "null", R"({"status":400,"body":""})"},
      {"/api/none", "{}", R"({"status":404,"body":"404 page not found\n"})"},
      {"/web/call/call.html", "null", R"({"status":404,"body":"404 page not found\n"})"},
  };
  for (const Row& row : rows) {
    RawJson r = serveApi(*first, row.path, RawJson{std::string(row.data)}, {});
    EXPECT_EQ(r.text, row.reply) << row.path;
  }
  // A long poll (25 s) waits until the session locks: it ends unanswered
  // (or, had the lock come first, is refused), never by its time limit.
  RawJson poll;
  std::thread poller([&] { poll = serveApi(*first, "/api/events?after=0", RawJson{"null"}, {}); });
  // Lets the poll reach the hub; the test holds either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Text("lock"), R"({"stopped":true})");
  poller.join();
  EXPECT_TRUE(poll.text == R"({"status":200,"body":""})" || poll.text.starts_with(R"({"status":503)"))
      << poll.text;
  EXPECT_EQ(serveApi(*first, "/api/state", RawJson{"null"}, {}).text, R"({"status":503,"body":""})");
  EXPECT_EQ(hub_now_.load(), nullptr);

  // The next run gets a hub of its own; close stops it too.
  ASSERT_NE(Text("unlock", R"({"pin":"1234567890"})").find(R"("ok":true)"), std::string::npos);
  CallHub* second = hub_now_.load();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(serveApi(*second, "/api/state", RawJson{"null"}, {}).text, rows[0].reply);
  std::thread late_poller([&] { poll = serveApi(*second, "/api/events", RawJson{"null"}, {}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  guest_->Close();
  late_poller.join();
  EXPECT_TRUE(poll.text == R"({"status":200,"body":""})" || poll.text.starts_with(R"({"status":503)"))
      << poll.text;
  EXPECT_EQ(serveApi(*second, "/api/state", RawJson{"null"}, {}).text, R"({"status":503,"body":""})");
  std::lock_guard lock(hubs_mu);
  EXPECT_EQ(hubs.size(), 2u);
}

// A call page's request of exactly the frame the page cancelled does not
// run: a long poll of it answers at once, unanswered, instead of waiting.
TEST_F(GuestTest, ACallOfExactlyTheCancelledFrameDoesNotRun) {
  StoreLockedAccount("Ann", kPin, "");
  hub_ = CallsHub();
  guest_ = New(Options());
  ASSERT_NE(Text("start").find(R"("locked":true)"), std::string::npos);
  ASSERT_NE(Text("unlock", R"({"pin":"1234567890"})").find(R"("ok":true)"), std::string::npos);
  ASSERT_EQ(Text("apiCancel", R"({"frame":7})"), "{}");
  EXPECT_EQ(Text("api", R"({"path":"/api/events?after=0","data":null,"frame":7})"), R"({"status":200,"body":""})");
}

TEST_F(GuestTest, FiveWrongPinsPauseTheLockedDesktop) {
  StoreLockedAccount("Ann", kPin, kDuress);
  ASSERT_NE(Text("start").find(R"("locked":true)"), std::string::npos);
  std::string r;
  for (int i = 0; i < 5; ++i) r = Text("unlock", R"({"pin":"1111111111"})");
  EXPECT_NE(r.find(R"("wait":30000)"), std::string::npos) << r;
  // During the pause even the right PIN waits, and the seal is not opened.
  r = Text("unlock", R"({"pin":"1234567890"})");
  EXPECT_NE(r.find(R"("ok":false)"), std::string::npos) << r;
  EXPECT_NE(r.find("err.lock.wait"), std::string::npos) << r;
  // The duress PIN is still recognised: the account is erased.
  EXPECT_EQ(Text("unlock", R"({"pin":"5555555555"})"), R"({"reload":true})");
  EXPECT_EQ(Text("start"), kFresh);
  EXPECT_TRUE(keeper_->Live().empty());
}

// A wrong-PIN count that cannot be saved ends the attempt before the PIN
// is tried: else every failed save would be a free guess.
TEST_F(GuestTest, ALockedDesktopTriesNoPinItCannotCount) {
  StoreLockedAccount("Ann", kPin, "");
  ASSERT_NE(Text("start").find(R"("locked":true)"), std::string::npos);
  failSaves_ = true;
  for (std::string_view pin : {"1111111111", "1234567890"}) {
    Result<RawJson> r = Call("unlock", std::string(R"({"pin":")") + std::string(pin) + "\"}");
    // The count's own save failed, and that is what the page hears.
    ASSERT_TRUE(r) << pin << ": " << r.error().Message();
    EXPECT_NE(r->text.find(R"("ok":false)"), std::string::npos) << pin << ": " << r->text;
    EXPECT_NE(r->text.find(R"("error":"rename )" + (root_.path() / "lock.bin.tmp").string() + ": "),
              std::string::npos)
        << pin << ": " << r->text;
  }
  EXPECT_EQ(keeper_->pin_opens, 0);
  EXPECT_EQ(engines_, 0);
  failSaves_ = false;
  EXPECT_NE(Text("unlock", R"({"pin":"1234567890"})").find(R"("ok":true)"), std::string::npos);
  EXPECT_EQ(keeper_->pin_opens, 1);
}

// The desktop's own PIN rules on a running session: without a chip the PIN
// cannot be removed, and a duress PIN is at least 10 digits with a chip too.
TEST_F(GuestTest, DesktopPinRules) {
  StoreLockedAccount("Ann", kPin, "");
  ASSERT_NE(Text("start").find(R"("locked":true)"), std::string::npos);
  ASSERT_NE(Text("unlock", R"({"pin":"1234567890"})").find(R"("ok":true)"), std::string::npos);
  struct Case {
    const char* name;
    bool chip;
    const char* method;
    const char* args;
    const char* want;  // an error key, or "" for success
  };
  const Case cases[] = {
      {"clear without a chip", false, "clearPIN", R"({"pin":"1234567890"})", "err.web.pinNeeded"},
      {"lock off without a chip", false, "setLock", R"({"pin":"1234567890","on":false})", "err.web.pinNeeded"},
      {"9-digit PIN without a chip", false, "setPIN", R"({"old":"1234567890","pin":"123456789"})", "err.web.pinShort"},
      {"9-digit duress PIN without a chip", false, "setDuress", R"({"pin":"1234567890","duress":"555555555"})",
       "err.web.pinShort"},
      {"9-digit duress PIN with a chip", true, "setDuress", R"({"pin":"1234567890","duress":"555555555"})",
       "err.web.pinShort"},
      {"10-digit duress PIN with a chip", true, "setDuress", R"({"pin":"1234567890","duress":"5555555555"})", ""},
      {"clear with a chip", true, "clearPIN", R"({"pin":"1234567890"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keeper_->SetChip(c.chip);
    Result<RawJson> r = Call(c.method, c.args);
    if (*c.want == '\0') {
      ASSERT_TRUE(r) << r.error().Message();
      continue;
    }
    ASSERT_FALSE(r) << r->text;
    EXPECT_TRUE(r.error().Is(i18n::E(c.want))) << r.error().Message();
    // Refused before the engine: the PIN is as it was.
    EXPECT_NE(Text("checkPIN", R"({"pin":"1234567890"})").find(R"("ok":true)"), std::string::npos);
  }
  EXPECT_NE(Text("checkPIN", R"({"pin":"1234567890"})").find("err.lock.noPin"), std::string::npos);
}

// A PIN change that the keeper cannot seal is taken back in the engine, so
// the lock screen (which knows only the sealed record) and the engine agree.
TEST_F(GuestTest, APinChangeTheKeeperCannotSealIsTakenBack) {
  StoreLockedAccount("Ann", kPin, "");
  ASSERT_NE(Text("start").find(R"("locked":true)"), std::string::npos);
  ASSERT_NE(Text("unlock", R"({"pin":"1234567890"})").find(R"("ok":true)"), std::string::npos);
  keeper_->fail_seal_pin = true;
  Result<RawJson> r = Call("setPIN", R"({"old":"1234567890","pin":"2468024680"})");
  ASSERT_FALSE(r) << r->text;
  EXPECT_TRUE(r.error().Is(i18n::E("err.web.seal"))) << r.error().Message();
  keeper_->fail_seal_pin = false;
  EXPECT_NE(Text("checkPIN", R"({"pin":"1234567890"})").find(R"("ok":true)"), std::string::npos);
  EXPECT_NE(Text("checkPIN", R"({"pin":"2468024680"})").find(R"("ok":false)"), std::string::npos);
  ASSERT_EQ(Text("lock"), R"({"stopped":true})");
  EXPECT_NE(Text("unlock", R"({"pin":"1234567890"})").find(R"("ok":true)"), std::string::npos);
}

// A PIN change whose lock record was renamed into place but whose folder
// could not be flushed: the record names the new seal, which stays, so the
// new PIN unlocks, then and after the program starts again.
TEST_F(GuestTest, APinChangeWhoseRecordIsInPlaceKeepsItsSeal) {
  StoreLockedAccount("Ann", kPin, "");
  ASSERT_NE(Text("start").find(R"("locked":true)"), std::string::npos);
  ASSERT_NE(Text("unlock", R"({"pin":"1234567890"})").find(R"("ok":true)"), std::string::npos);
  failFlushes_ = true;
  Result<RawJson> changed = Call("setPIN", R"({"old":"1234567890","pin":"2468024680"})");
  failFlushes_ = false;
  ASSERT_TRUE(changed) << changed.error().Message();
  ASSERT_EQ(Text("lock"), R"({"stopped":true})");
  EXPECT_NE(Text("unlock", R"({"pin":"2468024680"})").find(R"("ok":true)"), std::string::npos);
  ASSERT_EQ(Text("lock"), R"({"stopped":true})");

  guest_->Close();
  guest_ = New(Options());
  ASSERT_NE(Text("start").find(R"("locked":true)"), std::string::npos);
  EXPECT_NE(Text("unlock", R"({"pin":"2468024680"})").find(R"("ok":true)"), std::string::npos);
}

// A record sealed under an older PIN still unlocks with it, but that does
// not prove the engine's current PIN: the record is re-sealed only when the
// current one is proved, and from then on only the current one unlocks.
TEST_F(GuestTest, UnlockWithAnOlderPinProvesNothing) {
  StoreLockedAccount("Ann", kPin, "");
  ASSERT_NE(Text("start").find(R"("locked":true)"), std::string::npos);
  ASSERT_NE(Text("unlock", R"({"pin":"1234567890"})").find(R"("ok":true)"), std::string::npos);
  // The engine's PIN changes and the record does not follow, as when the
  // program ends between the two.
  ASSERT_TRUE(running_.load()->SetPIN("1234567890", "2468024680"));
  ASSERT_EQ(Text("lock"), R"({"stopped":true})");
  ASSERT_NE(Text("unlock", R"({"pin":"1234567890"})").find(R"("ok":true)"), std::string::npos);
  ASSERT_NE(Text("checkPIN", R"({"pin":"2468024680"})").find(R"("ok":true)"), std::string::npos);
  ASSERT_EQ(Text("lock"), R"({"stopped":true})");
  EXPECT_NE(Text("unlock", R"({"pin":"1234567890"})").find(R"("ok":false)"), std::string::npos);
  EXPECT_NE(Text("unlock", R"({"pin":"2468024680"})").find(R"("ok":true)"), std::string::npos);
}

// Waits (briefly, polling) until `n` events were posted.
bool EventsReach(const std::function<size_t()>& count, size_t n) {
  for (int i = 0; i < 500 && count() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return count() >= n;
}

TEST_F(GuestTest, EngineEventsAreBoundToTheirRun) {
  StoreLockedAccount("Ann", kPin, "");
  ASSERT_NE(Text("start").find(R"("locked":true)"), std::string::npos);
  ASSERT_NE(Text("unlock", R"({"pin":"1234567890"})").find(R"("ok":true)"), std::string::npos);
  engine::Engine* e = running_;
  ASSERT_NE(e, nullptr);
  const size_t before = Events().size();
  e->OnChange("c1");
  e->OnGroupCall(engine::GroupCallEvent{"ring", "G1", "room", "audio", "Bob"});
  ASSERT_TRUE(EventsReach([&] { return Events().size(); }, before + 3));
  std::vector<std::string> ev = Events();
  EXPECT_EQ(ev[before], R"(change {"cid":"c1"})");
  EXPECT_EQ(ev[before + 1], R"(change {"cid":"gG1"})");
  EXPECT_EQ(ev[before + 2], R"(change {"cid":""})");

  // A callback of the old run after lock posts nothing.
  std::function<void(const std::string&)> late = e->OnChange;
  ASSERT_EQ(Text("lock"), R"({"stopped":true})");
  const size_t after_lock = Events().size();
  late("c2");
  EXPECT_EQ(Events().size(), after_lock);
}

// A hub whose group-call handling holds the pump until the hub stops: the
// engine's group-call callback then finds the queue full.
class HeldPumpHub final : public QuietHub {
 public:
  void OnGroupCall(const engine::GroupCallEvent& ev) override {
    std::unique_lock lock(mu_);
    seen_.push_back(ev.Group);
    cv_.notify_all();
    cv_.wait(lock, [&] { return stopped_; });
  }
  void Stop() override {
    std::lock_guard lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  // Waits until the pump handed over its first event.
  void AwaitFirst() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !seen_.empty(); });
  }
  std::vector<std::string> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::vector<std::string> seen_;
};

// The pump holds one event and the queue 256 more: the next callback waits
// for room, and the end of the run releases it without delivering it.
TEST_F(GuestTest, AFullGroupCallQueueHoldsTheEngineUntilTheRunEnds) {
  StoreLockedAccount("Ann", kPin, "");
  auto held = std::make_shared<HeldPumpHub>();
  hub_ = [held](engine::Engine&, HubHost) -> std::shared_ptr<CallHub> { return held; };
  guest_ = New(Options());
  ASSERT_NE(Text("start").find(R"("locked":true)"), std::string::npos);
  ASSERT_NE(Text("unlock", R"({"pin":"1234567890"})").find(R"("ok":true)"), std::string::npos);
  engine::Engine* e = running_;
  ASSERT_NE(e, nullptr);
  auto event = [](int n) { return engine::GroupCallEvent{"ring", "G" + std::to_string(n), "room", "audio", "Bob"}; };
  e->OnGroupCall(event(0));
  held->AwaitFirst();
  for (int n = 1; n <= 256; ++n) e->OnGroupCall(event(n));  // each returns: there is room

  std::atomic<bool> returned{false};
  std::thread over([&] {
    e->OnGroupCall(event(257));
    returned = true;
  });
  // A bounded look, not a time the behaviour depends on: it must still wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned) << "the callback waits for room in the queue";
  EXPECT_EQ(Text("lock"), R"({"stopped":true})");
  over.join();
  EXPECT_TRUE(returned);
  std::vector<std::string> seen = held->Seen();
  EXPECT_EQ(seen.front(), "G0");
  EXPECT_EQ(std::find(seen.begin(), seen.end(), "G257"), seen.end()) << "the waiting event is dropped";
}

#ifdef ZELVO_COUNT_SECRETS
// Locking a sealed record lets go of every secret the run held: the layer
// secret, the name key, the master key and the engine's keys.
TEST_F(GuestTest, LockLeavesNoSecretOfTheRunAlive) {
  const long before = UnlockedRun();
  EXPECT_GT(LiveSecrets(), before) << "a running engine holds keys";
  ASSERT_EQ(Text("lock"), R"({"stopped":true})");
  EXPECT_EQ(LiveSecrets(), before);
  // And again after a second run of the same session.
  ASSERT_NE(Text("unlock", R"({"pin":"1234567890"})").find(R"("ok":true)"), std::string::npos);
  ASSERT_EQ(Text("lock"), R"({"stopped":true})");
  EXPECT_EQ(LiveSecrets(), before);
}

// Close wipes the layer secret then and there, while the session object
// itself lives on (a page call in flight, the program's own reference).
// The record folder's names key stays with its disk, which the disk's owner
// lets go of; with it gone, nothing of the run is left.
TEST_F(GuestTest, CloseWipesTheLayerSecretAtOnce) {
  const long before = UnlockedRun();
  ASSERT_GT(LiveSecrets(), before);
  std::shared_ptr<Guest> held = guest_;
  held->Close();
  disk_->Forget();
  EXPECT_EQ(LiveSecrets(), before);
}
#endif

TEST_F(GuestTest, NoPinNeedsAChip) {
  StoreAccount("Ann");
  ASSERT_NE(Text("start").find(R"("protect":true)"), std::string::npos);
  EXPECT_EQ(Text("protectSkip"), "error: " + i18n::E("err.web.pinNeeded").Message());
  EXPECT_NE(Text("start").find(R"("protect":true)"), std::string::npos);
  keeper_->SetChip(true);
  EXPECT_EQ(Text("protectSkip"), "{}");
  EXPECT_EQ(Text("start").find(R"("protect")"), std::string::npos);
  EXPECT_TRUE(loadRec(*box_, *kv_).value()->NoPin);
}

TEST_F(GuestTest, AfterCloseOnlyApiCancelAnswers) {
  StoreAccount("Ann");
  ASSERT_NE(Text("start").find("Ann"), std::string::npos);
  guest_->Close();
  for (std::string_view m : {"start", "link", "linkCancel", "logout", "wipe", "lock", "unlock", "setLang",
                             "setTheme", "home", "transferCancel"}) {
    Result<RawJson> r = Call(m);
    ASSERT_FALSE(r) << m;
    EXPECT_TRUE(r.error().Is(ErrClosed())) << m;
  }
  EXPECT_EQ(Text("apiCancel", R"({"frame":3})"), "{}");
  EXPECT_TRUE(guest_->Restore(RawJson{"{}"}, {}).error().Is(ErrClosed()));
}

TEST_F(GuestTest, RestoreOnTheDesktopIsRefused) {
  ASSERT_EQ(Text("start"), kFresh);
  EXPECT_TRUE(guest_->Restore(RawJson{R"({"secret":"x"})"}, ToBytes(std::string_view("bytes")))
                  .error()
                  .Is(ErrDeskRestore()));
}

TEST_F(GuestTest, DispatchGates) {
  struct Case {
    const char* name;
    const char* method;
    const char* args;
    const char* want;  // the reply, or "error: " and the key's message
  };
  const Case cases[] = {
      {"move control on the desktop", "transferCancel", "{}", "{}"},
      {"table method before start", "home", "{}", "not"},
      {"unknown method before start", "noSuchMethod", "{}", "not"},
      {"language", "setLang", R"({"lang":"en"})", "{}"},
      {"theme", "setTheme", R"({"theme":"dark"})", "{}"},
  };
  for (const Case& c : cases) {
    Result<RawJson> r = Call(c.method, c.args);
    if (std::string_view(c.want) == "not") {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().Is(ErrNotStarted())) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
      EXPECT_EQ(r->text, c.want) << c.name;
    }
  }
}

TEST_F(GuestTest, PageBridgeCallsReachTheSession) {
  std::shared_ptr<pagebridge::Dispatcher> d = guestCalls(guest_);
  Result<pagebridge::Outcome> fresh = d->Call("start", RawJson{"{}"}, std::nullopt);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(std::get<RawJson>(*fresh).text, kFresh);
  // "restore" takes its bytes apart: the desktop refuses it.
  Result<pagebridge::Outcome> restore = d->Call("restore", RawJson{"{}"}, ToBytes(std::string_view("b")));
  ASSERT_FALSE(restore);
  EXPECT_TRUE(restore.error().Is(ErrDeskRestore()));
  // Any other call with bytes finds them in "jpeg".
  Result<pagebridge::Outcome> linked = d->Call("link", RawJson{"{}"}, ToBytes(std::string_view("b")));
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().Is(ErrBadArgs()));
}

// Methods that answer bytes reach the page as bytes (or null), their
// errors as errors; the others stay JSON.
TEST_F(GuestTest, ByteRepliesReachThePageAsBytes) {
  StoreAccount("Ann");
  ASSERT_TRUE(Call("start", R"({"base":"http://127.0.0.1:9"})"));
  std::shared_ptr<pagebridge::Dispatcher> d = guestCalls(guest_);
  Result<pagebridge::Outcome> none = d->Call("photo", RawJson{R"({"cid":"self","msg":"x"})"}, std::nullopt);
  ASSERT_TRUE(none) << none.error().Message();
  ASSERT_TRUE(std::holds_alternative<pagebridge::ByteResult>(*none));
  EXPECT_FALSE(std::get<pagebridge::ByteResult>(*none).has_value());
  Result<pagebridge::Outcome> bad = d->Call("blur", RawJson{R"({"rects":[]})"}, ToBytes(std::string_view("no")));
  ASSERT_FALSE(bad);
  EXPECT_EQ(i18n::Code(bad.error())->k, "err.web.photoPrepFail");
  Result<pagebridge::Outcome> json = d->Call("messages", RawJson{R"({"cid":"self"})"}, std::nullopt);
  ASSERT_TRUE(json);
  EXPECT_EQ(std::get<RawJson>(*json).text, "[]");
}

TEST(WithJpeg, AddsTheBytesToTheArguments) {
  const Bytes b = ToBytes(std::string_view("\xff\xd8jpeg"));
  struct Case {
    const char* args;
    const char* want;
  };
  const Case cases[] = {
      {R"({"chat":"c1","jpeg":"old"})", R"({"chat":"c1","jpeg":"/9hqcGVn"})"},
      {"", R"({"jpeg":"/9hqcGVn"})"},
      {"[1,2]", R"({"jpeg":"/9hqcGVn"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithJpeg(RawJson{c.args}, b).text, c.want) << c.args;
}

TEST(SaveWatch, OneNoticeForARunOfFailures) {
  std::vector<std::string> got;
  SaveWatch w([&](std::string_view ev, const RawJson&) { got.emplace_back(ev); });
  const Status ok;
  const Status bad = Fail(Error::New("disk full"));
  for (const Status* s : {&bad, &bad, &bad, &ok, &ok}) w.Done(*s);
  EXPECT_EQ(got, (std::vector<std::string>{"saveFail", "saveOk"}));
  w.Done(bad);
  w.Reset();
  w.Done(ok);
  w.Done(bad);
  EXPECT_EQ(got, (std::vector<std::string>{"saveFail", "saveOk", "saveFail", "saveFail"}));
}

TEST(CrashGuard, TurnsAFaultIntoAnErrorWithTheMethod) {
  Result<RawJson> r = crashGuard("home", []() -> Result<RawJson> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrCrash()));
  std::optional<i18n::Text> code = i18n::Code(r.error());
  ASSERT_TRUE(code);
  EXPECT_EQ(code->p.at("method"), "home");
  EXPECT_EQ(code->p.at("detail"), "boom");
  Result<RawJson> ok = crashGuard("home", [] { return Result<RawJson>(RawJson{"{}"}); });
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->text, "{}");
}

TEST(PinShort, CarriesItsLengthAndCountsAsTooShort) {
  Error e = pinShortErr(10);
  EXPECT_TRUE(e.Is(i18n::E("err.web.pinShort")));
  std::optional<i18n::Text> code = i18n::Code(e);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->k, "err.web.pinShortN");
  EXPECT_EQ(code->p.at("n"), "10");
  EXPECT_NE(e.Message().find("10"), std::string::npos);
}

TEST(PinProved, OnlyPinMethodsThatSucceededProve) {
  struct Case {
    const char* method;
    const char* args;
    std::optional<const char*> reply;  // none: the call failed
    bool want;
  };
  const Case cases[] = {
      {"checkPIN", "{}", R"({"ok":true})", true},
      {"checkPIN", "{}", R"({"ok":false})", false},
      {"checkPIN", "{}", R"({"ok":1})", false},
      {"setPIN", "{}", "{}", true},
      {"setPIN", "{}", "[]", true},
      {"setPIN", "{}", std::nullopt, false},
      {"setHidden", R"({"on":false})", "{}", true},
      {"setHidden", R"({"on":true})", "{}", false},
      {"backup", "{}", "{}", false},
      {"setName", "{}", "{}", false},
  };
  for (const Case& c : cases) {
    Result<RawJson> out = c.reply ? Result<RawJson>(RawJson{*c.reply}) : Result<RawJson>(Fail(Error::New("x")));
    EXPECT_EQ(pinOKOf(c.method, RawJson{c.args}, out), c.want) << c.method << " " << c.args;
  }
}

struct PinRec {
  std::string pin;
  std::optional<std::string> name;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("pin", &PinRec::pin), json::F("name", &PinRec::name)};
  }
};

TEST(Args, LenientAndStrictReading) {
  struct Case {
    const char* args;
    const char* lenient_pin;
    bool strict_ok;
  };
  const Case cases[] = {
      {R"({"PIN":"123456"})", "123456", true},
      {R"({"pin":123456})", "", false},
      {R"({"pin":123456,"name":"x"})", "", false},
      {R"({"pin":"1","PIN":"2"})", "2", true},
      {"", "", false},
      {"not json", "", false},
      {"[]", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(args<PinRec>(RawJson{c.args}).pin, c.lenient_pin) << c.args;
    Result<PinRec> strict = need<PinRec>(RawJson{c.args});
    EXPECT_EQ(static_cast<bool>(strict), c.strict_ok) << c.args;
    if (!strict) {
      EXPECT_TRUE(strict.error().Is(ErrBadArgs()));
    }
  }
  // A member of the wrong type does not stop the others.
  PinRec both = args<PinRec>(RawJson{R"({"pin":5,"name":"Ann"})"});
  EXPECT_EQ(both.pin, "");
  EXPECT_EQ(both.name, "Ann");
}

TEST(Frames, WatermarkAndLiveContexts) {
  Frames f;
  std::stop_token five = f.of(5);
  std::stop_token eight = f.of(8);
  f.cancel(7);
  EXPECT_TRUE(five.stop_requested());
  EXPECT_FALSE(eight.stop_requested());
  EXPECT_TRUE(f.of(5).stop_requested()) << "a finished frame gets a cancelled context";
  EXPECT_FALSE(f.of(8).stop_requested());
  EXPECT_FALSE(f.of(0).stop_possible()) << "frame 0 is never cancelled";
  f.cancel(0);
  EXPECT_TRUE(eight.stop_requested());
  EXPECT_FALSE(f.of(9).stop_requested()) << "later frames still get live contexts";
}

TEST(Frames, KeepsAtMostTheLimitLive) {
  Frames f;
  std::stop_token first = f.of(1);
  for (int64_t n = 2; n <= static_cast<int64_t>(kMaxLiveFrames) + 1; ++n) f.of(n);
  EXPECT_EQ(f.live(), kMaxLiveFrames);
  EXPECT_TRUE(first.stop_requested()) << "the oldest is cancelled and dropped";
}

}  // namespace
}  // namespace zelvo::webhost
