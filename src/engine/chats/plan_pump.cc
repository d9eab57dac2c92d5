/*
 * Drains posted calls in a single task. The running flag changes under the queue's mutex, so a
 * Post either reaches the live task or starts another.
 */
#include "engine/chats/plan_pump.h"

#include <utility>

namespace zelvo::engine {

void PlanPump::Post(std::function<void(int64_t)> f, int64_t next) {
  std::lock_guard lock(mu_);
  queue_.push_back(Call{std::move(f), next});
  if (running_) return;
  running_ = true;
  spawn_([this] { run(); });
}

void PlanPump::run() {
  for (;;) {
    Call call;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) {
        running_ = false;
        return;
      }
      call = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with the mutex released, so f may itself call Post.
    call.f(call.n);
  }
}

}  // namespace zelvo::engine
