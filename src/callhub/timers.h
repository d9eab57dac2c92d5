// One-shot timers for the hub's two waits that do not come from its
// one-second Tick: the 3-second grace before an outgoing call that several
// devices refused is ended, and the 25-second limit of a page's long poll.
// Handed to the hub at construction, so tests drive them with the clock
// they move by hand (tests/callhub/support).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace zelvo::callhub {

class Timers {
 public:
  using Id = uint64_t;
  virtual ~Timers() = default;

  // Runs `fn` once, `delay` from now, on a task that is not the caller's,
  // unless Cancel(id) comes first. `fn` must not block for long: it delays
  // every timer after it. Safe for concurrent use.
  virtual Id After(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // Drops a timer that has not fired; harmless for one that has, or when
  // repeated. Does not wait for a timer that is firing right now.
  virtual void Cancel(Id id) = 0;
};

// Timers on the steady clock, fired one after the other on one thread of
// their own. The destructor drops the timers still pending and waits for
// the one firing, if any.
class ThreadTimers final : public Timers {
 public:
  ThreadTimers();
  ~ThreadTimers() override;
  ThreadTimers(const ThreadTimers&) = delete;
  ThreadTimers& operator=(const ThreadTimers&) = delete;

  Id After(std::chrono::milliseconds delay, std::function<void()> fn) override;
  void Cancel(Id id) override;

 private:
  using Due = std::pair<std::chrono::steady_clock::time_point, Id>;
  void loop(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<Due, std::function<void()>> due_;
  std::map<Id, Due> byId_;
  Id next_ = 1;
  std::jthread thread_;  // last: started once the fields above exist
};

}  // namespace zelvo::callhub
