// One-shot timers: the one way the program runs something later. A component
// that needs a timer (the desktop host's lock guard, ring expiry and update
// ticks, the calls hub's grace and long-poll limits) takes a Scheduler at
// construction, so tests move time by hand and never sleep.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/clock.h"

namespace zelvo {

class Scheduler {
 public:
  using TimerId = uint64_t;
  virtual ~Scheduler() = default;

  // The clock the timers are measured against.
  virtual const Clock& clock() const = 0;
  // Runs `fn` once, `delay` from now, on the scheduler's own thread (never
  // on the caller's, never under a lock of the scheduler). Ids are never 0.
  // Safe for concurrent use.
  virtual TimerId After(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // Drops a timer that has not started yet; true when it was still waiting.
  // A timer already running is not waited for. Safe for concurrent use.
  virtual bool Cancel(TimerId id) = 0;
};

// The timers waiting in a scheduler, by due time then by order of arming.
class TimerQueue {
 public:
  Scheduler::TimerId Add(int64_t due, std::function<void()> fn);
  bool Remove(Scheduler::TimerId id);
  // The earliest due time, or INT64_MAX when nothing waits.
  int64_t NextDue() const;
  // Takes the earliest timer when it is due at `now`.
  std::function<void()> TakeDue(int64_t now);
  size_t Size() const { return timers_.size(); }

 private:
  Scheduler::TimerId next_ = 0;
  std::map<std::pair<int64_t, Scheduler::TimerId>, std::function<void()>> timers_;
  std::map<Scheduler::TimerId, int64_t> due_;
};

// The program's scheduler: one thread, the system clock. Stops when
// destroyed: drops the timers not yet run and waits for the one running.
class ThreadScheduler final : public Scheduler {
 public:
  ThreadScheduler();
  ~ThreadScheduler() override;
  ThreadScheduler(const ThreadScheduler&) = delete;
  ThreadScheduler& operator=(const ThreadScheduler&) = delete;

  const Clock& clock() const override { return SystemClock::Instance(); }
  TimerId After(std::chrono::milliseconds delay, std::function<void()> fn) override;
  bool Cancel(TimerId id) override;

 private:
  void run(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any cv_;
  TimerQueue queue_;
  uint64_t armed_ = 0;   // raised by every After, so the thread wakes for an earlier timer
  std::jthread thread_;  // last: started after the rest is built
};

// A scheduler whose time moves only through Advance, for tests and
// benchmarks; timers run on the thread that calls Advance.
class ManualScheduler final : public Scheduler {
 public:
  explicit ManualScheduler(int64_t start_millis = 1'700'000'000'000) : clock_(start_millis) {}

  const Clock& clock() const override { return clock_; }
  TimerId After(std::chrono::milliseconds delay, std::function<void()> fn) override;
  bool Cancel(TimerId id) override;

  // Moves the clock forward by `by`, running each timer that falls due on
  // the way at its own due time (timers armed by timers included). Threads
  // advancing at once never move the clock back.
  void Advance(std::chrono::milliseconds by);
  // Timers waiting.
  size_t Pending() const;

 private:
  ManualClock clock_;
  mutable std::mutex mu_;
  TimerQueue queue_;
};

}  // namespace zelvo
