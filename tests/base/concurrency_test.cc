// Run under ThreadSanitizer as well (label "tsan").
#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "base/task_runner.h"
#include "base/wake_signal.h"

namespace zelvo {
namespace {

using namespace std::chrono_literals;

TEST(WakeSignal, WakeReleasesEveryCurrentWaiterAndArmsAFreshGate) {
  WakeSignal signal;
  constexpr int kReaders = 8;
  std::latch ready(kReaders);
  std::atomic<int> woken = 0;
  {
    std::vector<std::jthread> readers;
    for (int i = 0; i < kReaders; ++i) {
      readers.emplace_back([&](std::stop_token stop) {
        auto gate = signal.Current();
        ready.count_down();
        if (gate->Wait(stop)) ++woken;
      });
    }
    ready.wait();
    signal.Wake();
  }
  EXPECT_EQ(woken.load(), kReaders);
  // Readers arriving after the wake-up wait for the next one.
  EXPECT_FALSE(signal.Current()->closed());
  EXPECT_FALSE(signal.Current()->WaitFor({}, 1ms));
}

TEST(WakeSignal, StopRequestEndsAWait) {
  WakeSignal signal;
  std::atomic<bool> result = true;
  std::jthread reader([&](std::stop_token stop) { result = signal.Current()->Wait(stop); });
  reader.request_stop();
  reader.join();
  EXPECT_FALSE(result.load());
}

TEST(WakeSignal, ConcurrentWakesAndWaitsNeverLoseAWaiter) {
  WakeSignal signal;
  std::atomic<bool> done = false;
  std::jthread waker([&] {
    while (!done) signal.Wake();
  });
  std::vector<std::jthread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&](std::stop_token stop) {
      for (int round = 0; round < 200; ++round) {
        ASSERT_TRUE(signal.Current()->Wait(stop));
      }
    });
  }
  for (auto& r : readers) r.join();
  done = true;
}

TEST(TaskRunner, StopCancelsAndJoinsEveryTask) {
  TaskRunner runner;
  std::atomic<int> finished = 0;
  std::latch started(3);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(runner.Run([&](std::stop_token stop) {
      started.count_down();
      Gate never;
      never.Wait(stop);  // returns only on stop
      ++finished;
    }));
  }
  started.wait();
  EXPECT_EQ(runner.Running(), 3u);
  runner.Stop();
  EXPECT_EQ(finished.load(), 3);
  EXPECT_FALSE(runner.Run([](std::stop_token) {})) << "a stopped runner refuses new tasks";
}

TEST(TaskRunner, ShortTasksFromManyThreads) {
  TaskRunner runner;
  std::atomic<int> count = 0;
  {
    std::vector<std::jthread> callers;
    for (int t = 0; t < 4; ++t) {
      callers.emplace_back([&] {
        for (int i = 0; i < 50; ++i) runner.Run([&](std::stop_token) { ++count; });
      });
    }
  }
  runner.Stop();
  EXPECT_EQ(count.load(), 200);
}

}  // namespace
}  // namespace zelvo
