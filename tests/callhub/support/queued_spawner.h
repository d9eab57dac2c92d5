// The hub's job runner for tests: jobs run only when the test says so, on
// the test's own thread, in the order they were handed over. Its timers come
// from a ManualScheduler (base/scheduler.h).
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "callhub/spawner.h"

namespace zelvo::callhub::testing {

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
