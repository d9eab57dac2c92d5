// The one task that tells the host when the next scheduled message is due.
// Calls wait here in the order they were made and run one at a time on a
// task of the engine's own, so the host sees every change in order and
// never two at once, and never under the engine lock. The pump's mutex is
// taken alone or inside the engine lock, never the other way round.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace zelvo::engine {

class PlanPump {
 public:
  // `spawn` starts a task of the engine's own.
  explicit PlanPump(std::function<void(std::function<void()>)> spawn) : spawn_(std::move(spawn)) {}

  // Queues the call f(next); starts the pump task when none runs.
  void Post(std::function<void(int64_t)> f, int64_t next);

 private:
  struct Call {
    std::function<void(int64_t)> f;
    int64_t n = 0;
  };
  void run();

  const std::function<void(std::function<void()>)> spawn_;
  std::mutex mu_;
  std::deque<Call> queue_;
  bool running_ = false;
};

}  // namespace zelvo::engine
