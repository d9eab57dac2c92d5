// Run under ThreadSanitizer as well (label "tsan").
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <vector>

#include "base/serial_worker.h"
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


// Jobs run one at a time in the order posted, and a ticket's wait ends only
// once its job and every job before it have ended. A job held at a gate
// shows that the wait does not end early and the later job waits behind it.
TEST(SerialWorker, JobsRunInOrderAndATicketWaitsForItsJob) {
  SerialWorker worker;
  std::vector<int> order;  // written by the jobs only, read after a wait
  std::latch release(1);
  std::atomic<bool> first_done = false;
  std::atomic<bool> second_done = false;
  const uint64_t first = worker.Post([&] {
    release.wait();
    order.push_back(1);
    first_done = true;
  });
  const uint64_t second = worker.Post([&] {
    order.push_back(2);
    second_done = true;
  });
  EXPECT_EQ(second, first + 1);
  std::jthread waiter([&] { worker.WaitFor(second); EXPECT_TRUE(first_done && second_done); });
  EXPECT_FALSE(second_done.load()) << "the second job ran while the first was held";
  release.count_down();
  worker.WaitFor(first);
  EXPECT_TRUE(first_done.load());
  worker.Wait();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  worker.WaitFor(0);  // no ticket: returns at once
}

// Many small jobs from one poster keep their order; the worker's end runs
// what is still queued, since jobs point into their poster's data.
TEST(SerialWorker, EndingRunsEveryQueuedJob) {
  std::vector<int> order;
  {
    SerialWorker worker;
    for (int i = 0; i < 500; ++i) worker.Post([&order, i] { order.push_back(i); });
  }
  ASSERT_EQ(order.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace zelvo
