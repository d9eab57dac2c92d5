// A wake-up with room for one: Raise leaves one pending wake-up however
// often it is called; a waiter takes it. Raising never blocks. Safe for
// concurrent use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

namespace zelvo::engine {

class Signal {
 public:
  void Raise() {
    {
      std::lock_guard lock(mu_);
      pending_ = true;
    }
    cv_.notify_one();
  }

  // Takes the pending wake-up, if any, without waiting.
  bool Take() {
    std::lock_guard lock(mu_);
    return std::exchange(pending_, false);
  }

  // Waits up to `timeout` for a wake-up and takes it; false on time-out or
  // when a stop was requested.
  bool Wait(std::stop_token stop, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, stop, timeout, [&] { return pending_; })) return false;
    pending_ = false;
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ = false;
};

}  // namespace zelvo::engine
