// One task that runs posted jobs one after another, in the order they were
// posted, beside the thread that posts them: a stage of a pipeline (a
// digest taken while the same bytes are sealed, a record read ahead, writes
// behind a reader). Built on TaskRunner; the task starts with the first job.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>

#include "base/task_runner.h"

namespace zelvo {

class SerialWorker {
 public:
  using Job = std::function<void()>;

  SerialWorker() = default;
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;
  // Runs every job still queued to its end, then stops the task: jobs often
  // point into their poster's buffers, which must not go first.
  ~SerialWorker();

  // Queues `job` and returns its ticket (1 for the first job, then one more
  // each). A job must not throw. Safe for concurrent use, not from a job.
  uint64_t Post(Job job);

  // Returns once the job of `ticket`, and so every job before it, has
  // finished. A ticket of 0 returns at once. Not from a job.
  void WaitFor(uint64_t ticket);

  // Returns once every job posted so far has finished.
  void Wait();

 private:
  void loop(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<Job> jobs_;
  uint64_t posted_ = 0;
  uint64_t done_ = 0;
  bool started_ = false;
  // Last, so it is stopped and joined before the queue goes away.
  TaskRunner runner_;
};

}  // namespace zelvo
