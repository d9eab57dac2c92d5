/*
 * Wakes waiting readers by closing a one-shot gate they share. A reader should take Current before
 * checking the state it waits for: a Wake in between closes that very gate, so its wait returns at
 * once.
 */
#include "base/wake_signal.h"

namespace zelvo {

void Gate::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool Gate::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool Gate::Wait(std::stop_token stop) {
  std::unique_lock lock(mu_);
  return cv_.wait(lock, stop, [this] { return closed_; });
}

bool Gate::WaitFor(std::stop_token stop, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, stop, timeout, [this] { return closed_; });
}

std::shared_ptr<Gate> WakeSignal::Current() const {
  std::lock_guard lock(mu_);
  return gate_;
}

void WakeSignal::Wake() {
  std::shared_ptr<Gate> old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(gate_, std::make_shared<Gate>());
  }
  old->Close();
}

}  // namespace zelvo
