#include "pagebridge/call_lane.h"

#include <utility>

namespace zelvo::pagebridge {

CallLane::CallLane(size_t threads, size_t cap) : max_threads_(threads), cap_(cap) {}

CallLane::~CallLane() { Stop(); }

CallLane::Taken CallLane::Run(std::function<void()> call) {
  std::lock_guard lock(mu_);
  if (stopped_) return Taken::kStopped;
  if (cap_ != 0 && held_ >= cap_) return Taken::kFull;
  ++held_;
  queue_.push_back(std::move(call));
  // Each queued call needs an idle thread of its own; idle threads already
  // woken still count as idle until they take theirs.
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    threads_.emplace_back([this](std::stop_token stop) { work(stop); });
  }
  wake_.notify_one();
  return Taken::kYes;
}

void CallLane::Stop() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    threads.swap(threads_);
  }
  // Each thread runs what is queued before it looks at its stop.
  for (std::jthread& t : threads) t.request_stop();
  for (std::jthread& t : threads) t.join();
}

size_t CallLane::Threads() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

void CallLane::work(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stop.stop_requested()) return;
      ++idle_;
      wake_.wait(lock, stop, [&] { return !queue_.empty(); });
      --idle_;
      continue;
    }
    std::function<void()> call = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    call();
    call = nullptr;  // what it holds goes before the lane counts it done
    lock.lock();
    --held_;
  }
}

}  // namespace zelvo::pagebridge
