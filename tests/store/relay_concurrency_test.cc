// One client shared by many threads, and calls ended by their stop token,
// against a live HTTPS relay with the pin check running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "store/live_relay.h"
#include "store/relay_errors.h"

namespace zelvo::store {
namespace {

using namespace std::chrono_literals;
using testing::Box;
using testing::Envelope;
using testing::LiveRelay;
using testing::NewBox;
using testing::TestRoot;

using SteadyClock = std::chrono::steady_clock;

class RelayShared : public ::testing::Test {
 protected:
  explicit RelayShared(std::chrono::milliseconds hold = 300ms) : relay_(options(hold), &TestRoot()) {}
  static relay::RelayOptions options(std::chrono::milliseconds hold) {
    relay::RelayOptions o;
    o.hold = hold;
    o.workers = 96;  // 32 long polls and the puts beside them
    return o;
  }
  LiveRelay relay_;
  Client client_ = NewClient(relay_.NamedBase(), relay_.Pinned({TestRoot().root_pin}, TestRoot().root_pem));
};

// The relay holds long polls far longer than any test runs.
class RelayCancel : public RelayShared {
 protected:
  RelayCancel() : RelayShared(60s) {}

  // Waits until the relay has seen `n` requests on `path`.
  void awaitRequests(const std::string& path, int64_t n) {
    auto until = SteadyClock::now() + 10s;
    while (relay_.Requests(path) < n && SteadyClock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_GE(relay_.Requests(path), n);
  }
};

TEST_F(RelayCancel, ALongPollEndsSoonAfterItsStopAndLosesNothing) {
  Box box = NewBox();
  ASSERT_TRUE(client_.BoxOpen({}, box.secret));
  std::stop_source stop;
  Result<GetReply> got = GetReply{};
  SteadyClock::time_point ended;
  std::jthread poll([&] {
    got = client_.Get(stop.get_token(), box.secret, 0, true);
    ended = SteadyClock::now();
  });
  awaitRequests("/v1/box/get", 1);
  SteadyClock::time_point asked = SteadyClock::now();
  stop.request_stop();
  poll.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().SameAs(ErrCancelled()));
  EXPECT_LT(ended - asked, 100ms);

  // The relay keeps serving the box: a message put now is read at once.
  ASSERT_TRUE(client_.Put({}, box.addr, Envelope(5)));
  Result<GetReply> next = client_.Get({}, box.secret, 0, true);
  ASSERT_TRUE(next) << next.error().Message();
  ASSERT_EQ(next->packets.size(), 1u);
  EXPECT_EQ(next->packets[0].Data, Envelope(5));
}

TEST_F(RelayCancel, StoppingOneCallLeavesTheOthersRunning) {
  Box a = NewBox(), b = NewBox();
  ASSERT_TRUE(client_.BoxOpen({}, a.secret));
  ASSERT_TRUE(client_.BoxOpen({}, b.secret));
  std::stop_source stop_a;
  Result<GetReply> got_a = GetReply{}, got_b = GetReply{};
  std::jthread poll_a([&] { got_a = client_.Get(stop_a.get_token(), a.secret, 0, true); });
  std::jthread poll_b([&] { got_b = client_.Get({}, b.secret, 0, true); });
  awaitRequests("/v1/box/get", 2);
  stop_a.request_stop();
  poll_a.join();
  ASSERT_TRUE(client_.Put({}, b.addr, Envelope(7)));
  poll_b.join();
  EXPECT_TRUE(got_a.error().SameAs(ErrCancelled()));
  ASSERT_TRUE(got_b) << got_b.error().Message();
  ASSERT_EQ(got_b->packets.size(), 1u);
}

// The mailbox read is the client's first call, so its connection has told
// nothing of the server yet when the second call is made; the relay holds
// the read far longer than the bound below.
TEST(RelayBesideALongPoll, AnotherCallIsAnsweredWhileAMailboxReadIsHeld) {
  struct Case {
    const char* name;
    const relay::TestPki* pki;  // null: plain HTTP
  };
  for (const Case& c : {Case{"plain HTTP", nullptr}, Case{"HTTPS", &TestRoot()}}) {
    SCOPED_TRACE(c.name);
    relay::RelayOptions options;
    options.hold = 60s;
    options.turn = relay::TurnConfig{{"turn:t.example:3478"}, "user", "pass", "", 600};
    LiveRelay relay(options, c.pki);
    Box box = NewBox();
    relay.OpenBox(box);  // through a client of its own
    Client client = c.pki != nullptr ? NewClient(relay.NamedBase(), relay.Pinned({c.pki->root_pin}, c.pki->root_pem))
                                     : NewClient(relay.Base(), relay.TestMode());

    std::stop_source stop_poll;
    std::atomic<bool> poll_ended{false};
    std::jthread poll([&] {
      (void)client.Get(stop_poll.get_token(), box.secret, 0, true);
      poll_ended = true;
    });
    auto until = SteadyClock::now() + 10s;
    while (relay.Requests("/v1/box/get") < 1 && SteadyClock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(relay.Requests("/v1/box/get"), 1) << "the mailbox read did not reach the relay";

    // The answer, and whether the read was still held when it came.
    auto turn = std::async(std::launch::async, [&] {
      Result<TurnCreds> creds = client.Turn({}, box.secret);
      return std::pair{std::move(creds), !poll_ended.load()};
    });
    const bool came = turn.wait_for(20s) == std::future_status::ready;
    stop_poll.request_stop();  // a call waiting behind the read goes on once it ends
    auto [creds, while_held] = turn.get();
    EXPECT_TRUE(came && while_held) << "no TURN answer came while the mailbox read was held";
    ASSERT_TRUE(creds) << creds.error().Message();
    EXPECT_EQ(creds->Username, "user");
    EXPECT_EQ(relay.Requests("/v1/turn"), 1);
  }
}

// Plain HTTP here: 32 TLS handshakes at once in a sanitizer build on a busy
// machine outlast the relay's own read time-out; the pin check's threads
// are covered over HTTPS above.
TEST(RelaySharedPlain, ThirtyTwoThreadsShareOneClient) {
  relay::RelayOptions options;
  options.workers = 96;  // 32 long polls and the puts beside them
  LiveRelay relay(options);
  Client client_ = NewClient(relay.Base(), relay.TestMode());
  constexpr int kThreads = 32;
  constexpr int kMessages = 6;
  std::vector<Box> boxes(kThreads);
  for (Box& b : boxes) {
    b = NewBox();
    ASSERT_TRUE(client_.BoxOpen({}, b.secret));
  }
  std::atomic<int> failures{0};
  std::vector<std::jthread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Each thread writes to its neighbour's box and reads its own, with
      // long polls, acks and single and batch puts mixed.
      const Box& mine = boxes[i];
      const Box& next = boxes[(i + 1) % kThreads];
      for (int m = 0; m < kMessages; ++m) {
        Bytes env = Envelope(static_cast<uint8_t>(m));
        bool ok = m % 2 == 0 ? client_.Put({}, next.addr, env).has_value()
                             : client_.PutMany({}, {PutItem{next.addr, env}}).has_value();
        if (!ok) ++failures;
      }
      int64_t cursor = 0;
      int seen = 0;
      auto until = SteadyClock::now() + 20s;
      while (seen < kMessages && SteadyClock::now() < until) {
        Result<GetReply> got = client_.Get({}, mine.secret, cursor, true);
        if (!got) {
          ++failures;
          continue;
        }
        for (const Packet& p : got->packets) {
          if (p.Data != Envelope(static_cast<uint8_t>(seen))) ++failures;
          ++seen;
        }
        cursor = got->last;
        if (!client_.Ack({}, mine.secret, cursor)) ++failures;
      }
      if (seen != kMessages) ++failures;
    });
  }
  threads.clear();  // joins
  EXPECT_EQ(failures.load(), 0);
  for (const Box& b : boxes) {
    Result<GetReply> left = client_.Get({}, b.secret, 0, false);
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->packets.empty());
  }
}

}  // namespace
}  // namespace zelvo::store
