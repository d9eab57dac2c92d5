/*
 * Keeps one-shot timers in an ordered queue and runs them either on a thread that sleeps until the
 * earliest is due, or inside Advance, which steps a manual clock. The queue has no lock of its
 * own: both schedulers guard it with mu_ and release that before calling a timer, so a timer may
 * itself arm or cancel others.
 */
#include "base/scheduler.h"

#include <climits>

namespace zelvo {

Scheduler::TimerId TimerQueue::Add(int64_t due, std::function<void()> fn) {
  Scheduler::TimerId id = ++next_;
  timers_.emplace(std::pair{due, id}, std::move(fn));
  due_.emplace(id, due);
  return id;
}

bool TimerQueue::Remove(Scheduler::TimerId id) {
  auto it = due_.find(id);
  if (it == due_.end()) return false;
  // timers_ is keyed by due time and id, so the due time kept in due_ is needed to rebuild the
  // key. Both maps must change together.
  timers_.erase(std::pair{it->second, id});
  due_.erase(it);
  return true;
}

int64_t TimerQueue::NextDue() const { return timers_.empty() ? INT64_MAX : timers_.begin()->first.first; }

std::function<void()> TimerQueue::TakeDue(int64_t now) {
  if (timers_.empty() || timers_.begin()->first.first > now) return {};
  // Extracting the node keeps its key readable for the erase in due_ and lets the function be
  // moved out.
  auto node = timers_.extract(timers_.begin());
  due_.erase(node.key().second);
  return std::move(node.mapped());
}

ThreadScheduler::ThreadScheduler() : thread_([this](std::stop_token stop) { run(stop); }) {}

ThreadScheduler::~ThreadScheduler() {
  thread_.request_stop();
  cv_.notify_all();
}

Scheduler::TimerId ThreadScheduler::After(std::chrono::milliseconds delay, std::function<void()> fn) {
  int64_t due = clock().Now().count() + std::max<int64_t>(0, delay.count());
  TimerId id;
  {
    std::lock_guard lock(mu_);
    id = queue_.Add(due, std::move(fn));
    ++armed_;
  }
  cv_.notify_all();
  return id;
}

bool ThreadScheduler::Cancel(TimerId id) {
  std::lock_guard lock(mu_);
  return queue_.Remove(id);
}

void ThreadScheduler::run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    int64_t now = clock().Now().count();
    if (auto fn = queue_.TakeDue(now)) {
      lock.unlock();
      fn();
      lock.lock();
      continue;
    }
    int64_t next = queue_.NextDue();
    // Read under the same lock as the due time. An After that gets in once the wait has released
    // the lock changes armed_, so its timer is not slept through. Cancel does not notify: at worst
    // the thread wakes at the old time and looks again.
    const uint64_t seen = armed_;
    auto rearmed = [&] { return armed_ != seen; };
    if (next == INT64_MAX) {
      cv_.wait(lock, stop, rearmed);
    } else {
      cv_.wait_for(lock, stop, std::chrono::milliseconds(next - now), rearmed);
    }
  }
}

Scheduler::TimerId ManualScheduler::After(std::chrono::milliseconds delay, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  return queue_.Add(clock_.Now().count() + std::max<int64_t>(0, delay.count()), std::move(fn));
}

bool ManualScheduler::Cancel(TimerId id) {
  std::lock_guard lock(mu_);
  return queue_.Remove(id);
}

void ManualScheduler::Advance(std::chrono::milliseconds by) {
  const int64_t target = clock_.Now().count() + by.count();
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      int64_t next = queue_.NextDue();
      if (next > target) break;
      // The clock stops at the timer's own due time, so what it arms counts from there: in
      // Advance(100), a timer due at +30 that arms another with delay 50 sees that one run at +80.
      if (next > clock_.Now().count()) clock_.Set(next);
      fn = queue_.TakeDue(next);
    }
    fn();
  }
  // Another thread's Advance may have gone further meanwhile: the clock
  // never moves back.
  std::lock_guard lock(mu_);
  if (clock_.Now().count() < target) clock_.Set(target);
}

size_t ManualScheduler::Pending() const {
  std::lock_guard lock(mu_);
  return queue_.Size();
}

}  // namespace zelvo
