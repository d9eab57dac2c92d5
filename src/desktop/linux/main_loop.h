// The main thread's GLib loop: the window's work queue (Do, served in order
// from an idle source) and its timers (GLibScheduler), so window work,
// GTK dialogs, the tray and notifications all run on one thread.
#pragma once

#include <glib.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "base/scheduler.h"
#include "desktop/work_loop.h"

namespace zelvo::desktop {

class MainLoop final : public WorkLoop {
 public:
  // A loop on the calling thread's default context (the global default
  // when the thread pushed none), which GTK, libnotify and the tray use.
  MainLoop();
  // Drops work not yet run.
  ~MainLoop() override;
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Queues `fn` to run on the loop's thread after everything queued before
  // it. Safe for concurrent use; functions queued after Stop never run.
  void Do(std::function<void()> fn) override;
  // Runs until Stop (returns at once when Stop came first).
  void Run();
  // Ends Run. Safe for concurrent use; later calls do nothing.
  void Stop() override;

  GMainContext* context() const { return ctx_; }

 private:
  static gboolean drainCb(gpointer self);
  void drain();

  GMainContext* ctx_;
  GMainLoop* loop_;
  std::mutex mu_;
  std::deque<std::function<void()>> q_;
  GSource* idle_ = nullptr;  // pending drain, under mu_
  bool stopped_ = false;     // under mu_
};

// Timers on a loop's context: each runs on the loop's thread.
class GLibScheduler final : public Scheduler {
 public:
  explicit GLibScheduler(GMainContext* ctx);
  ~GLibScheduler() override;
  GLibScheduler(const GLibScheduler&) = delete;
  GLibScheduler& operator=(const GLibScheduler&) = delete;

  const Clock& clock() const override { return SystemClock::Instance(); }
  TimerId After(std::chrono::milliseconds delay, std::function<void()> fn) override;
  bool Cancel(TimerId id) override;

 private:
  struct Timer;
  static gboolean fireCb(gpointer timer);

  GMainContext* ctx_;
  std::mutex mu_;
  TimerId next_ = 0;
  std::map<TimerId, GSource*> timers_;
};

}  // namespace zelvo::desktop
