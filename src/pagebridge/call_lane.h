// One lane of the page bridge's threads: calls run in arrival order on at
// most `threads` worker threads, started as calls need them and kept until
// Stop. With a cap, a lane holds at most that many calls at once (waiting
// and running) and refuses more.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace zelvo::pagebridge {

class CallLane {
 public:
  enum class Taken { kYes, kFull, kStopped };

  // `cap` 0: no cap.
  CallLane(size_t threads, size_t cap = 0);
  CallLane(const CallLane&) = delete;
  CallLane& operator=(const CallLane&) = delete;
  // Stops.
  ~CallLane();

  // Takes `call` to run on one of the lane's threads: kYes; kFull when the
  // lane holds its cap already; kStopped after Stop. A new thread starts
  // when no idle one is left for it and the lane has fewer than `threads`.
  // Safe for concurrent use.
  Taken Run(std::function<void()> call);

  // Refuses new calls, runs every call taken so far, then joins the
  // threads. Safe to call twice; not from one of the lane's calls.
  void Stop();

  // The lane's threads now.
  size_t Threads() const;

 private:
  void work(std::stop_token stop);

  const size_t max_threads_;
  const size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> queue_;
  size_t held_ = 0;  // calls taken and not yet finished
  size_t idle_ = 0;  // threads waiting for a call
  bool stopped_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace zelvo::pagebridge
