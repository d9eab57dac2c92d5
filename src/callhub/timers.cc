/*
 * Keeps callbacks ordered by deadline and runs them one at a time on a dedicated thread. Two maps
 * under one mutex are changed together: one yields the earliest deadline, the other finds a
 * deadline by id for cancelling. Adding a timer wakes the thread, which then looks at the front
 * again.
 */
#include "callhub/timers.h"

namespace zelvo::callhub {

ThreadTimers::ThreadTimers() : thread_([this](std::stop_token stop) { loop(stop); }) {}

ThreadTimers::~ThreadTimers() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

Timers::Id ThreadTimers::After(std::chrono::milliseconds delay, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  const Id id = next_++;
  const Due due{std::chrono::steady_clock::now() + delay, id};
  due_.emplace(due, std::move(fn));
  byId_.emplace(id, due);
  cv_.notify_all();
  return id;
}

void ThreadTimers::Cancel(Id id) {
  std::lock_guard lock(mu_);
  auto it = byId_.find(id);
  if (it == byId_.end()) return;
  due_.erase(it->second);
  byId_.erase(it);
}

void ThreadTimers::loop(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (due_.empty()) {
      cv_.wait(lock, stop, [this] { return !due_.empty(); });
      continue;
    }
    const auto first = due_.begin()->first.first;
    if (std::chrono::steady_clock::now() < first) {
      // Wakes early for a timer that comes sooner than the first one.
      cv_.wait_until(lock, stop, first, [this, first] { return !due_.empty() && due_.begin()->first.first < first; });
      continue;
    }
    auto node = due_.extract(due_.begin());
    byId_.erase(node.key().second);
    // Unlocked so that the callback may itself call After or Cancel. Its entry has already left
    // both maps, so cancelling it now finds nothing.
    lock.unlock();
    node.mapped()();
    lock.lock();
  }
}

}  // namespace zelvo::callhub
