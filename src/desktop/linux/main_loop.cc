/*
 * Runs queued functions and timers on a GLib main context. MainLoop collects work under a mutex
 * and lets one idle source drain it; GLibScheduler keeps a table of pending timers that firing and
 * cancelling both consult. Both run the caller's functions outside their locks, so these may call
 * back in.
 */
#include "desktop/linux/main_loop.h"

#include <algorithm>
#include <utility>

namespace zelvo::desktop {

MainLoop::MainLoop() : ctx_(g_main_context_ref_thread_default()), loop_(g_main_loop_new(ctx_, FALSE)) {}

MainLoop::~MainLoop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    // The source holds a plain pointer to this object, so it must be gone before the object is.
    if (idle_) {
      g_source_destroy(idle_);
      g_source_unref(idle_);
      idle_ = nullptr;
    }
    q_.clear();
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(ctx_);
}

void MainLoop::Do(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  q_.push_back(std::move(fn));
  // One source serves the whole queue: three calls before a drain add three functions but attach
  // one source.
  if (idle_) return;
  idle_ = g_idle_source_new();
  g_source_set_callback(idle_, &MainLoop::drainCb, this, nullptr);
  g_source_attach(idle_, ctx_);
}

gboolean MainLoop::drainCb(gpointer self) {
  static_cast<MainLoop*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void MainLoop::drain() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(mu_);
    work.swap(q_);
    if (idle_) g_source_unref(idle_);
    // Cleared under the same lock that empties the queue, so the next Do attaches a new source.
    idle_ = nullptr;
  }
  // Outside the lock: the work may queue more, which the next drain runs.
  for (auto& fn : work) fn();
}

void MainLoop::Run() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
  }
  g_main_loop_run(loop_);
}

void MainLoop::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    // From here Do drops new work, and a Run that starts later returns at once.
    stopped_ = true;
  }
  g_main_loop_quit(loop_);
  g_main_context_wakeup(ctx_);
}

struct GLibScheduler::Timer {
  GLibScheduler* owner;
  TimerId id;
  std::function<void()> fn;
};

GLibScheduler::GLibScheduler(GMainContext* ctx) : ctx_(g_main_context_ref(ctx)) {}

GLibScheduler::~GLibScheduler() {
  std::lock_guard lock(mu_);
  for (auto& [id, src] : timers_) {
    g_source_destroy(src);
    g_source_unref(src);
  }
  timers_.clear();
  g_main_context_unref(ctx_);
}

Scheduler::TimerId GLibScheduler::After(std::chrono::milliseconds delay, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  const TimerId id = ++next_;
  // The delay is held to what GLib accepts: -5 ms becomes 0 and is due at once.
  GSource* src = g_timeout_source_new(static_cast<guint>(std::clamp<int64_t>(delay.count(), 0, G_MAXUINT)));
  // The source owns the Timer and deletes it through the destroy callback, whether it fired or was
  // cancelled.
  auto* t = new Timer{this, id, std::move(fn)};
  g_source_set_callback(src, &GLibScheduler::fireCb, t, [](gpointer p) { delete static_cast<Timer*>(p); });
  timers_[id] = src;
  g_source_attach(src, ctx_);
  return id;
}

bool GLibScheduler::Cancel(TimerId id) {
  std::lock_guard lock(mu_);
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  g_source_destroy(it->second);
  g_source_unref(it->second);
  timers_.erase(it);
  // True means that `fn` will not run: fireCb looks for the id under the same lock and gives up
  // without it.
  return true;
}

gboolean GLibScheduler::fireCb(gpointer p) {
  auto* t = static_cast<Timer*>(p);
  {
    std::lock_guard lock(t->owner->mu_);
    auto it = t->owner->timers_.find(t->id);
    if (it == t->owner->timers_.end()) return G_SOURCE_REMOVE;
    g_source_unref(it->second);
    // Erased before `fn` runs, so cancelling a timer from its own function returns false.
    t->owner->timers_.erase(it);
  }
  // Not under the lock: the timer may arm or cancel others.
  t->fn();
  return G_SOURCE_REMOVE;
}

}  // namespace zelvo::desktop
