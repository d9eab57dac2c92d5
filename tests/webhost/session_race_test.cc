// The account session under concurrent page calls (run under
// ThreadSanitizer too): session steps racing each other and page calls from
// many threads while the session locks, unlocks and closes. Each test ends
// with the session in a state its last step proves.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "devhost/web_session.h"
#include "engine/lock/lock.h"
#include "store/support/vaults.h"
#include "webhost/calls_hub.h"
#include "webhost/errors.h"
#include "webhost/group_methods.h"
#include "webhost/support/fake_keeper.h"
#include "webhost/support/folder_fixture.h"
#include "webhost/support/stored_account.h"

namespace zelvo::webhost {
namespace {

using json::RawJson;
constexpr std::string_view kPin = "1234567890";
constexpr std::string_view kUnlock = R"({"pin":"1234567890"})";

class SessionRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::SetMainPinCost({1, 8, 1});
    engine::SetDuressCost({1, 8, 1});
    box_ = FileBox::Make(root_ / "lock.bin").value();
    guest_ = New(Options());
  }
  void TearDown() override {
    guest_->Close();
    guest_.reset();
    engine::SetDuressCost({});
    engine::SetMainPinCost({});
  }

  GuestOptions Options() {
    Result<GuestOptions> o = devhost::RootSession(root_.path(), kv_, keeper_, {});
    EXPECT_TRUE(o);
    o->lbox = box_;
    // The test keeps every hub it was given, as a page call in flight
    // keeps its run.
    o->hub = [this, real = CallsHub()](engine::Engine& e, HubHost host) {
      std::shared_ptr<CallHub> h = real(e, std::move(host));
      std::lock_guard lock(hubs_mu_);
      hubs_.push_back(h);
      return h;
    };
    o->onEngine = [this](engine::Engine*, CallHub* h) { hub_.store(h); };
    return std::move(*o);
  }

  std::string Text(std::string_view m, std::string_view a = "{}") {
    Result<RawJson> r = guest_->Dispatch(m, RawJson{std::string(a)});
    return r ? r->text : "error: " + r.error().Message();
  }
  bool Running() { return Text("start").find(R"("name":"Ann")") != std::string::npos &&
                          Text("start").find(R"("locked":true)") == std::string::npos; }

  store::testkit::ScratchDir root_;
  std::shared_ptr<store::testkit::MemVault> kv_ = std::make_shared<store::testkit::MemVault>();
  std::shared_ptr<testkit::FakeKeeper> keeper_ = std::make_shared<testkit::FakeKeeper>(false);
  std::shared_ptr<FileBox> box_;
  std::atomic<CallHub*> hub_{nullptr};
  std::mutex hubs_mu_;
  std::vector<std::shared_ptr<CallHub>> hubs_;
  std::shared_ptr<Guest> guest_;
};

TEST_F(SessionRaceTest, TwoStartsAtOnceOpenOneEngine) {
  testkit::StoreAccountAt(root_.path(), box_, kv_, keeper_, "Ann");
  std::string views[2];
  std::thread a([&] { views[0] = Text("start"); });
  std::thread b([&] { views[1] = Text("start"); });
  a.join();
  b.join();
  EXPECT_NE(views[0].find(R"("name":"Ann")"), std::string::npos) << views[0];
  EXPECT_EQ(views[0], views[1]);
  std::lock_guard lock(hubs_mu_);
  EXPECT_EQ(hubs_.size(), 1u) << "one engine run";
}

TEST_F(SessionRaceTest, LinkRacingLinkCancelLeavesTheSessionFresh) {
  ASSERT_NE(Text("start", R"({"base":"http://127.0.0.1:9"})").find(R"("fresh":true)"), std::string::npos);
  for (int round = 0; round < 4; ++round) {
    std::atomic<bool> ended{false};
    std::thread linker([&] {
      EXPECT_TRUE(Text("link", R"({"name":"PC"})").starts_with("error: "));
      ended = true;
    });
    // A cancel that came before the link began leaves it waiting on the
    // relay: the canceller goes on until the link has ended.
    std::thread canceller([&] {
      while (!ended) EXPECT_EQ(Text("linkCancel"), "{}");
    });
    linker.join();
    canceller.join();
  }
  EXPECT_NE(Text("start").find(R"("fresh":true)"), std::string::npos);
}

// Eight threads of page calls (table, session and gate methods) while the
// session locks and unlocks, with lock racing the PIN methods too; every
// call answers and the session ends running or locked, never between.
TEST_F(SessionRaceTest, PageCallsFromEightThreadsDuringLockAndUnlock) {
  testkit::StoreAccountAt(root_.path(), box_, kv_, keeper_, "Ann", kPin);
  ASSERT_NE(Text("start").find(R"("locked":true)"), std::string::npos);
  ASSERT_NE(Text("unlock", kUnlock).find(R"("ok":true)"), std::string::npos);
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  const std::string_view methods[] = {"home", "start", "setPIN", "setTheme", "apiCancel", "transferCancel",
                                      "checkPIN", "noSuchMethod"};
  for (std::string_view m : methods) {
    callers.emplace_back([&, m] {
      while (!done) {
        Result<RawJson> r = guest_->Dispatch(m, RawJson{R"({"pin":"1234567890","old":"1234567890","frame":1})"});
        if (!r) {
          // Only the answers of a stopped or missing table method, of a
          // table method whose store the lock closed while it ran, or of a
          // PIN change undone because the lock moved the lock record under it.
          EXPECT_TRUE(r.error().Is(ErrLocked()) || r.error().Is(ErrNoMethod()) || r.error().Is(core::ErrStoreClosed()) ||
                      r.error().Is(ErrRecMoved()))
              << m << ": " << r.error().Message();
        }
        ++answered;
      }
    });
  }
  for (int round = 0; round < 6; ++round) {
    EXPECT_EQ(Text("lock"), R"({"stopped":true})");
    EXPECT_NE(Text("unlock", kUnlock).find(R"("ok":true)"), std::string::npos);
  }
  done = true;
  for (std::thread& t : callers) t.join();
  EXPECT_GT(answered.load(), 0);
  EXPECT_TRUE(Running());
}

// Bursts of "home" racing drafts written through the same session: a call
// begun after a draft was written always shows that draft (or a later one),
// however the kept reply and the builds of the burst interleave.
TEST_F(SessionRaceTest, HomeBurstsSeeEveryDraftWrittenBeforeThem) {
  testkit::StoreAccountAt(root_.path(), box_, kv_, keeper_, "Ann");
  ASSERT_TRUE(Running());
  // The draft of the notes chat as a number; 0 for none.
  auto draftIn = [](const std::string& home) -> int {
    Result<json::Value> doc = json::Parse(home);
    if (!doc || !doc->is_object()) return -1;
    for (const json::Member& m : doc->as_object()) {
      if (m.name != "self" || !m.value.is_object()) continue;
      for (const json::Member& f : m.value.as_object()) {
        if (f.name == "draft" && f.value.is_string()) return f.value.as_string().empty() ? 0 : std::stoi(f.value.as_string());
      }
    }
    return -1;
  };
  constexpr int kDrafts = 60;
  std::atomic<int> written{0};
  std::atomic<int> stale{0};
  std::atomic<int> calls{0};
  {
    std::vector<std::jthread> readers;
    for (int i = 0; i < 8; ++i) {
      readers.emplace_back([&] {
        while (written.load() < kDrafts) {
          const int before = written.load();
          const int seen = draftIn(Text("home"));
          if (seen < before) ++stale;
          ++calls;
        }
      });
    }
    for (int k = 1; k <= kDrafts; ++k) {
      const std::string r = Text("setDraft", R"({"cid":"self","text":")" + std::to_string(k) + R"("})");
      if (r != "{}") {
        ADD_FAILURE() << "setDraft " << k << ": " << r;
        written = kDrafts + 1;  // lets the readers go
        break;
      }
      written = k;
    }
  }
  EXPECT_EQ(stale.load(), 0);
  EXPECT_GT(calls.load(), 0);
  EXPECT_EQ(draftIn(Text("home")), kDrafts);
}

// A call page's long poll (25 s) waiting in the hub ends at once when the
// session closes, whatever else is calling.
TEST_F(SessionRaceTest, CloseEndsALongPollAtOnce) {
  testkit::StoreAccountAt(root_.path(), box_, kv_, keeper_, "Ann");
  ASSERT_NE(Text("start").find("Ann"), std::string::npos);
  CallHub* hub = hub_.load();
  ASSERT_NE(hub, nullptr);
  std::vector<std::thread> polls;
  std::atomic<int> ended{0};
  for (int i = 0; i < 4; ++i) {
    polls.emplace_back([&] {
      const RawJson r = serveApi(*hub, "/api/events", RawJson{"null"}, {});
      // Ended by the stop (no body) or refused after it, never timed out.
      EXPECT_TRUE(r.text == R"({"status":200,"body":""})" || r.text.starts_with(R"({"status":503)")) << r.text;
      ++ended;
    });
  }
  std::thread caller([&] {
    for (int i = 0; i < 50; ++i) (void)Text("home");
  });
  // Lets the polls reach the hub; the test holds either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  guest_->Close();
  caller.join();
  for (std::thread& t : polls) t.join();
  EXPECT_EQ(ended.load(), 4);
  EXPECT_TRUE(Text("home").starts_with("error: "));
}

}  // namespace
}  // namespace zelvo::webhost
