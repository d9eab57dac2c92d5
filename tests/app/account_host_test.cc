// The program's account session on a scratch data root, with the real
// session, engine and key-encryption key (kept by the key file: no chip, no
// keyring) and our relay on loopback: the relay base every start gets,
// events of a replaced session, the detached store after quitting, and the
// wipe.
#include "app/account_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/relay_config.h"
#include "desktop/keys/file_protector.h"
#include "store/live_relay.h"
#include "store/support/scratch_dir.h"
#include "webhost/file_idb.h"

namespace zelvo::app {
namespace {

using json::RawJson;
using store::testkit::ScratchDir;
using store::testing::LiveRelay;

class AccountHostTest : public ::testing::Test {
 protected:
  AccountHostOptions Options() {
    AccountHostOptions o;
    o.root = root_.path();
    o.kek.file = std::make_shared<desktop::keys::FileProtector>(root_.path());
    o.kek.keyringRegistered = [] { return false; };
    o.relayBase = relay_.Base();
    o.engine.relay = relay_.TestMode();
    o.engine.hosts.Default = AuthorityOf(relay_.Base());
    o.emit = [this](std::string_view ev, const RawJson&) {
      std::lock_guard lock(mu_);
      events_.emplace_back(ev);
    };
    o.onLinkCode = [this](std::string_view address) {
      std::lock_guard lock(mu_);
      codes_.emplace_back(address);
      cv_.notify_all();
    };
    o.onWiped = [this] { ++wiped_; };
    return o;
  }

  std::vector<std::string> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }

  // Runs "link" on `g` until its first code is shown, then cancels it.
  void ShowOneCode(webhost::Guest& g) {
    size_t before = 0;
    {
      std::lock_guard lock(mu_);
      before = codes_.size();
    }
    std::string ended;
    std::thread link([&] {
      Result<RawJson> r = g.Dispatch("link", RawJson{R"({"name":"PC"})"});
      std::lock_guard lock(mu_);
      ended = r ? r->text : r.error().Message();
      cv_.notify_all();
    });
    {
      std::unique_lock lock(mu_);
      EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(30), [&] { return codes_.size() > before; }))
          << "no link code was shown; link ended with: " << ended;
    }
    (void)g.Dispatch("linkCancel", RawJson{"{}"});
    link.join();
  }

  // What the page bridge makes of a "start": the relay base put in.
  RawJson StartArgs() const { return RawJson{R"({"base":")" + relay_.Base() + R"("})"}; }

  // A disk that takes writes: the names key the session would give it.
  static void TakeNames(const webhost::OpenedStore& st) {
    ASSERT_TRUE(std::static_pointer_cast<webhost::WebDisk>(st.disk)->Names(Secret(32)));
  }

  ScratchDir root_;
  LiveRelay relay_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  std::vector<std::string> codes_;
  std::atomic<int> wiped_{0};
};

TEST_F(AccountHostTest, StartsOnTheRelayItIsGivenWhateverBaseThePageSends) {
  AccountHost host(Options());
  host.NewGuest();
  auto call = [&](std::string_view m, std::string_view a) {
    Result<pagebridge::Outcome> r = host.Dispatcher()->Call(m, RawJson{std::string(a)}, std::nullopt);
    EXPECT_TRUE(r) << m << ": " << (r ? "" : r.error().Message());
  };
  call("start", R"({"base":"http://127.0.0.1:9"})");
  ShowOneCode(*host.Current());
  // The link mailbox was opened on our relay, not at the page's base.
  EXPECT_GT(relay_.Requests("/v1/box/open"), 0);
  std::vector<std::string> ev = Events();
  EXPECT_NE(std::find(ev.begin(), ev.end(), "linkQR"), ev.end());
  EXPECT_TRUE(std::filesystem::exists(root_.path() / "kek.bin"));
  EXPECT_TRUE(std::filesystem::exists(root_.path() / "lock.bin"));
}

TEST_F(AccountHostTest, EventsOfAReplacedSessionReachNoPage) {
  AccountHost host(Options());
  std::shared_ptr<webhost::Guest> first = host.NewGuest();
  ASSERT_TRUE(first->Dispatch("start", StartArgs()));
  std::shared_ptr<webhost::Guest> second = host.NewGuest();
  ASSERT_NE(first, second);

  ShowOneCode(*first);
  EXPECT_TRUE(Events().empty()) << "the replaced session posted " << Events().front();

  first->Close();
  ASSERT_TRUE(second->Dispatch("start", StartArgs()));
  ShowOneCode(*second);
  EXPECT_FALSE(Events().empty());
}

// Each way the store is let go leaves the disk the engine held refusing
// every write and removal with err.web.gone.
TEST_F(AccountHostTest, ADetachedStoreRefusesEveryWrite) {
  const std::pair<const char*, std::function<void(AccountHost&)>> ways[] = {
      {"quit", [](AccountHost& h) { h.Quit(); }},
      {"detach", [](AccountHost& h) { h.DetachDisk(); }},
      {"wipe", [](AccountHost& h) { ASSERT_TRUE(h.WipeStore()); }},
  };
  for (const auto& [name, let_go] : ways) {
    SCOPED_TRACE(name);
    AccountHost host(Options());
    host.NewGuest();
    ASSERT_TRUE(host.Current()->Dispatch("start", RawJson{"{}"}));
    Result<webhost::OpenedStore> opened = host.Open();
    ASSERT_TRUE(opened) << opened.error().Message();
    TakeNames(*opened);
    ASSERT_TRUE(opened->disk->Write("prefs", AsBytes("before")));

    let_go(host);
    Status w = opened->disk->Write("prefs", AsBytes("after"));
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().Is(ErrStoreGone())) << w.error().Message();
    Status r = opened->disk->Remove("prefs");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrStoreGone()));
    // Nothing left to replace either.
    Status rep = host.Replace({});
    ASSERT_FALSE(rep);
    EXPECT_TRUE(rep.error().Is(ErrStoreGone()));
  }
}

TEST_F(AccountHostTest, QuitLocksAndTheSessionClosesWithinItsBound) {
  AccountHostOptions o = Options();
  o.closeWait = std::chrono::seconds(20);
  AccountHost host(std::move(o));
  host.NewGuest();
  ASSERT_TRUE(host.Current()->Dispatch("start", RawJson{"{}"}));
  host.Quit();
  EXPECT_TRUE(host.Close());
  Result<RawJson> after = host.Current()->Dispatch("start", RawJson{"{}"});
  EXPECT_FALSE(after) << "a closed session still answers";
}

TEST_F(AccountHostTest, WipeErasesTheKeyTheLockRecordAndTheRecords) {
  AccountHost host(Options());
  host.NewGuest();
  ASSERT_TRUE(host.Current()->Dispatch("start", RawJson{"{}"}));
  Result<webhost::OpenedStore> opened = host.Open();
  ASSERT_TRUE(opened);
  TakeNames(*opened);
  ASSERT_TRUE(opened->disk->Write("prefs", AsBytes("kept until the wipe")));
  ASSERT_TRUE(std::filesystem::exists(root_.path() / "kek.key"));

  ASSERT_TRUE(host.WipeStore());
  EXPECT_EQ(wiped_.load(), 1);
  for (const char* gone : {"kek.bin", "kek.key", "lock.bin"}) {
    EXPECT_FALSE(std::filesystem::exists(root_.path() / gone)) << gone;
  }
  Result<std::shared_ptr<webhost::FileIdb>> folder = webhost::OpenFileIdb(root_.path());
  ASSERT_TRUE(folder);
  Result<webhost::Records> left = (*folder)->All();
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
  // A second wipe of nothing is no error.
  EXPECT_TRUE(host.WipeStore());
}

TEST(AuthorityOfTest, TakesTheHostAndPortOfABase) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://relay.zelvo.app", "relay.zelvo.app"},
      {"https://127.0.0.1:47443", "127.0.0.1:47443"},
      {"https://[::1]:8443/api", "[::1]:8443"},
      {"relay.zelvo.app", ""},
  };
  for (const auto& [base, want] : cases) EXPECT_EQ(AuthorityOf(base), want) << base;
}

}  // namespace
}  // namespace zelvo::app
