// A number that grows and that threads wait on, for the bridge's tests and
// benchmarks. Safe for concurrent use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zelvo::pagebridge {

class Counter {
 public:
  void Add() {
    {
      std::lock_guard lock(mu_);
      ++n_;
    }
    cv_.notify_all();
  }
  // Whether it reaches `n` within a generous bound.
  bool WaitFor(int64_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return n_ >= n; });
  }
  int64_t now() const {
    std::lock_guard lock(mu_);
    return n_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int64_t n_ = 0;
};

}  // namespace zelvo::pagebridge
