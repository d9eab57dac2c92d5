// The bridge's threads: long polls and links wait in a lane of their own,
// bounded, so that ordinary calls and the calls that end a wait always get
// a thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <iterator>

#include "base/wake_signal.h"
#include "pagebridge/core.h"
#include "pagebridge/counter.h"
#include "pagebridge/echo_dispatcher.h"

namespace zelvo::pagebridge {
namespace {

using namespace std::chrono_literals;

// A session whose calls wait as the account session's do: an events poll
// until events come (`events`) or "apiCancel" ends it, "link" until
// "linkCancel", and "start", which takes the session's life as a link holds
// it, until the link has ended. Everything else echoes.
class WaitingSession final : public Dispatcher {
 public:
  Result<Outcome> Call(std::string_view m, const json::RawJson& a, std::optional<Bytes> bytes) override {
    if (m == "api") {
      polls.Add();
      events.Wait(std::stop_token());
      return Outcome(json::RawJson{R"({"status":200})"});
    }
    if (m == "link") {
      linking.Close();
      cancelled.Wait(std::stop_token());
      linkEnded.Close();
      return Outcome(json::RawJson{R"({"cancelled":true})"});
    }
    if (m == "linkCancel") {
      cancelled.Close();
      return Outcome(json::RawJson{"{}"});
    }
    if (m == "apiCancel") {
      events.Close();
      return Outcome(json::RawJson{"{}"});
    }
    if (m == "start") {
      starts.Add();
      linkEnded.Wait(std::stop_token());
      return Outcome(json::RawJson{"{}"});
    }
    return echo.Call(m, a, std::move(bytes));
  }

  // Opens every wait, so that nothing is left blocking.
  void EndAll() {
    events.Close();
    cancelled.Close();
    linkEnded.Close();
  }

  EchoDispatcher echo;
  Gate events, linking, cancelled, linkEnded;
  Counter polls, starts;
};

size_t processThreads() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

std::string call(int64_t id, std::string_view m, std::string_view a = "{}") {
  return R"({"gen":0,"id":)" + std::to_string(id) + R"(,"m":")" + std::string(m) + R"(","a":)" + std::string(a) + "}";
}

std::string poll(int64_t id) { return call(id, "api", R"({"path":"/api/events?after=0&page=1","frame":1})"); }

std::string groupPoll(int64_t id) { return call(id, "api", R"({"path":"/api/gcall/events?after=0","frame":1})"); }

std::string answered(int64_t id, std::string_view r) {
  return R"({"gen":0,"id":)" + std::to_string(id) + R"(,"r":)" + std::string(r) + "}";
}

std::string refused(int64_t id) { return R"({"err":"too many waiting calls","gen":0,"id":)" + std::to_string(id) + "}"; }

class LanesTest : public ::testing::Test {
 protected:
  ~LanesTest() override {
    session_->EndAll();
    core_.reset();
  }

  size_t count(const std::string& text) const {
    std::vector<std::string> texts = page_.texts();
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
  }

  std::shared_ptr<WaitingSession> session_ = std::make_shared<WaitingSession>();
  PageRecorder page_;
  std::unique_ptr<Core> core_ =
      std::make_unique<Core>([this] { return session_; }, [this](std::string t) { page_.Post(std::move(t)); }, "desk.");
};

TEST_F(LanesTest, AThousandLongPollsKeepTheThreadsBoundedAndAnOrdinaryCallStillAnswers) {
  const size_t before = processThreads();
  for (int64_t id = 1; id <= 1000; ++id) core_->Handle(poll(id));
  ASSERT_TRUE(session_->polls.WaitFor(kMaxWaitingCalls));

  core_->Handle(call(5000, "echo", R"("still here")"));
  page_.WaitFor(1000 - kMaxWaitingCalls + 1);
  EXPECT_EQ(count(R"({"gen":0,"id":5000,"r":"still here"})"), 1u);

  const size_t bound = kMaxWaitingCalls + kOrdinaryThreads + 1;
  EXPECT_LE(core_->Threads(), bound);
  EXPECT_LE(processThreads(), before + bound);
  // Every poll beyond the limit was told so at once.
  EXPECT_EQ(count(refused(1000)), 1u);
  EXPECT_EQ(page_.texts().size(), 1000 - kMaxWaitingCalls + 1);
  EXPECT_EQ(session_->polls.now(), static_cast<int64_t>(kMaxWaitingCalls));

  session_->events.Close();
  EXPECT_EQ(page_.WaitFor(1001).size(), 1001u);
}

TEST_F(LanesTest, TheWaitingCallLimitRefusesTheFirstCallBeyondIt) {
  // A link waits in the same lane as the polls and counts with them.
  core_->Handle(call(1, "link"));
  ASSERT_TRUE(session_->linking.WaitFor(std::stop_token(), 30s));
  for (int64_t id = 2; id <= static_cast<int64_t>(kMaxWaitingCalls); ++id) core_->Handle(poll(id));
  ASSERT_TRUE(session_->polls.WaitFor(kMaxWaitingCalls - 1));
  EXPECT_TRUE(page_.texts().empty()) << "a call within the limit was refused: " << page_.texts().front();

  core_->Handle(poll(100));
  EXPECT_EQ(page_.WaitFor(1), std::vector<std::string>{refused(100)});
  core_->Handle(call(101, "link"));
  EXPECT_EQ(page_.WaitFor(2).back(), refused(101));
}

// A waiting call that ends gives its place back: a run of them one after
// another, far longer than the limit, is never refused.
TEST_F(LanesTest, WaitingCallsOneAfterAnotherNeverRunOutOfPlaces) {
  session_->events.Close();
  session_->cancelled.Close();
  const int64_t calls = 2 * static_cast<int64_t>(kMaxWaitingCalls) + 1;
  for (int64_t id = 1; id <= calls; ++id) {
    const bool link = id % 2 == 0;
    core_->Handle(link ? call(id, "link") : poll(id));
    const std::vector<std::string> got = page_.WaitFor(static_cast<size_t>(id));
    ASSERT_EQ(got.size(), static_cast<size_t>(id)) << "waiting call " << id << " was never answered";
    ASSERT_EQ(got.back(), answered(id, link ? R"({"cancelled":true})" : R"({"status":200})"));
  }
}

// "apiCancel" ends a poll's wait: it must get a thread while the waiting
// lane holds its limit and every ordinary thread waits, with more queued.
TEST_F(LanesTest, ApiCancelIsAnsweredWhileTheWaitingAndOrdinaryLanesAreFull) {
  for (int64_t id = 1; id <= static_cast<int64_t>(kMaxWaitingCalls); ++id) core_->Handle(poll(id));
  ASSERT_TRUE(session_->polls.WaitFor(kMaxWaitingCalls));
  const int64_t starts = 2 * static_cast<int64_t>(kOrdinaryThreads);
  for (int64_t id = 100; id < 100 + starts; ++id) core_->Handle(call(id, "start"));
  ASSERT_TRUE(session_->starts.WaitFor(kOrdinaryThreads));
  ASSERT_TRUE(page_.texts().empty()) << page_.texts().front();

  core_->Handle(call(500, "apiCancel"));
  const std::vector<std::string> got = page_.WaitFor(kMaxWaitingCalls + 1);
  ASSERT_FALSE(got.empty()) << "apiCancel was never answered";
  EXPECT_EQ(count(answered(500, "{}")), 1u) << got.front();
  // The polls it ended answer too.
  EXPECT_EQ(got.size(), kMaxWaitingCalls + 1);
  EXPECT_EQ(count(answered(1, R"({"status":200})")), 1u);
}

// A group call page's events poll waits in the same lane as a call page's:
// it counts towards the limit and leaves the ordinary threads free.
TEST_F(LanesTest, AGroupCallsEventsPollWaitsInTheWaitingLane) {
  for (int64_t id = 1; id <= static_cast<int64_t>(kMaxWaitingCalls); ++id) core_->Handle(groupPoll(id));
  ASSERT_TRUE(session_->polls.WaitFor(kMaxWaitingCalls))
      << "only " << session_->polls.now() << " group call polls waited at once";
  core_->Handle(call(100, "echo", R"("free")"));
  EXPECT_EQ(page_.WaitFor(1), std::vector<std::string>{answered(100, R"("free")")});
  core_->Handle(groupPoll(101));
  EXPECT_EQ(page_.WaitFor(2).back(), refused(101));
}

// "start" waits for the link to end, as it waits for the session's life
// that a link holds; with every ordinary thread taken by such calls and more
// queued behind them, "linkCancel" must still reach the link.
TEST_F(LanesTest, LinkCancelReachesARunningLinkUnderAFullPool) {
  core_->Handle(call(1, "link"));
  ASSERT_TRUE(session_->linking.WaitFor(std::stop_token(), 30s));
  const int64_t starts = 2 * static_cast<int64_t>(kOrdinaryThreads);
  for (int64_t id = 2; id < 2 + starts; ++id) core_->Handle(call(id, "start"));
  ASSERT_TRUE(session_->starts.WaitFor(kOrdinaryThreads));

  core_->Handle(call(500, "linkCancel"));
  std::vector<std::string> got = page_.WaitFor(static_cast<size_t>(starts) + 2);
  ASSERT_EQ(got.size(), static_cast<size_t>(starts) + 2) << "the link was never cancelled";
  EXPECT_EQ(count(R"({"gen":0,"id":500,"r":{}})"), 1u);
  EXPECT_EQ(count(R"({"gen":0,"id":1,"r":{"cancelled":true}})"), 1u);
}

}  // namespace
}  // namespace zelvo::pagebridge
