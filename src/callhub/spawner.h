// Running the hub's one-shot jobs: every signal it sends, every call note,
// every TURN fetch and every automatic answer runs as a job of its own, so
// that nothing waits for the network while a hub lock is held. Handed to the
// hub at construction; tests run the jobs by hand (tests/callhub/support).
#pragma once

#include <functional>
#include <stop_token>

#include "base/task_runner.h"

namespace zelvo::callhub {

class Spawner {
 public:
  virtual ~Spawner() = default;
  using Job = std::function<void(std::stop_token)>;
  // Starts `job` on a task that is not the caller's and returns at once.
  // The token is requested when the spawner stops. Safe for concurrent use,
  // from jobs too.
  virtual void Go(Job job) = 0;
};

// One task of the program's task runner per job. Stop (and the destructor)
// asks every job to stop and waits for it; jobs handed over after that are
// dropped.
class TaskSpawner final : public Spawner {
 public:
  void Go(Job job) override { runner_.Run(std::move(job)); }
  void Stop() { runner_.Stop(); }

 private:
  TaskRunner runner_;
};

}  // namespace zelvo::callhub
