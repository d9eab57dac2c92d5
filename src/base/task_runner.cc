/*
 * Gives each task a thread and a shared flag that is raised when the task returns. Finished
 * threads are joined at the next Run or in Stop.
 */
#include "base/task_runner.h"

namespace zelvo {

bool TaskRunner::Run(Task task) {
  std::lock_guard lock(mu_);
  if (stopped_) return false;
  reapFinished();
  Slot& slot = slots_.emplace_back();
  slot.thread = std::jthread([task = std::move(task), done = slot.done](std::stop_token stop) {
    task(stop);
    done->store(true);
  });
  return true;
}

void TaskRunner::Stop() {
  std::list<Slot> slots;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    // Joining happens on this local list without mu_, so a task that calls Running meanwhile can
    // still finish.
    slots.swap(slots_);
  }
  // Stop is requested everywhere before the first join, so the tasks wind down side by side.
  for (Slot& s : slots) s.thread.request_stop();
  for (Slot& s : slots) {
    if (s.thread.joinable()) s.thread.join();
  }
}

size_t TaskRunner::Running() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const Slot& s : slots_) n += s.done->load() ? 0 : 1;
  return n;
}

void TaskRunner::reapFinished() {
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = slots_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace zelvo
