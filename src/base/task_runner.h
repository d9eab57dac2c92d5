// Running work on tasks of its own. Each task is a std::jthread whose
// stop_token is the task's cancellation; Stop asks every task to stop and
// waits for all of them.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace zelvo {

class TaskRunner {
 public:
  using Task = std::function<void(std::stop_token)>;

  TaskRunner() = default;
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  // Stops and joins every task.
  ~TaskRunner() { Stop(); }

  // Starts `task` on a thread of its own. After Stop, tasks are refused and
  // Run returns false. Safe for concurrent use; must not be called from a
  // task of this runner while Stop runs.
  bool Run(Task task);

  // Requests stop on every task, then joins them all. Safe to call twice.
  // Must not be called from one of this runner's own tasks.
  void Stop();

  // Tasks started and not yet finished.
  size_t Running() const;

 private:
  struct Slot {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };
  void reapFinished();  // Requires: mu_ is held.

  mutable std::mutex mu_;
  std::list<Slot> slots_;
  bool stopped_ = false;
};

}  // namespace zelvo
