// The hub's timers and job runner for tests: timers that fire only when the
// test moves its hand-held clock, and jobs that run only when the test says
// so, on the test's own thread, in the order they were handed over.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "base/clock.h"
#include "callhub/spawner.h"
#include "callhub/timers.h"

namespace zelvo::callhub::testing {

class ManualTimers final : public Timers {
 public:
  explicit ManualTimers(ManualClock& clock) : clock_(clock) {}

  Id After(std::chrono::milliseconds delay, std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    const Id id = next_++;
    due_.emplace(std::pair{clock_.Now().count() + delay.count(), id}, std::move(fn));
    return id;
  }
  void Cancel(Id id) override {
    std::lock_guard lock(mu_);
    std::erase_if(due_, [id](const auto& kv) { return kv.first.second == id; });
  }
  // Moves the clock by `ms` and fires, in time order, every timer due by
  // then, each outside the timers' lock.
  void Advance(int64_t ms) {
    clock_.Advance(ms);
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu_);
        if (due_.empty() || due_.begin()->first.first > clock_.Now().count()) return;
        fn = std::move(due_.begin()->second);
        due_.erase(due_.begin());
      }
      fn();
    }
  }
  size_t Pending() {
    std::lock_guard lock(mu_);
    return due_.size();
  }

 private:
  ManualClock& clock_;
  std::mutex mu_;
  std::map<std::pair<int64_t, Id>, std::function<void()>> due_;
  Id next_ = 1;
};

class QueuedSpawner final : public Spawner {
 public:
  void Go(Job job) override {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  // Runs the queued jobs, and the jobs they queue, until none is left.
  void RunAll() {
    for (;;) {
      Job job;
      {
        std::lock_guard lock(mu_);
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job(std::stop_token());
    }
  }

 private:
  std::mutex mu_;
  std::deque<Job> jobs_;
};

}  // namespace zelvo::callhub::testing
