// Hearing on X11 when the browser's windows of one class are moved or
// resized, so that the stored place follows the window while the program
// runs (a browser started again, and the next start, open it there). X11
// tells no one when a move ends: a window that stayed put for a moment
// (kMoveSettle) after its last change has ended it. Windows of the class
// that come later (the browser makes one for each window it opens) are
// heard from as they appear. The connection is its own: events read while
// another connection waited for an answer would lie unseen.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/scheduler.h"

namespace zelvo::desktop {

inline constexpr std::chrono::milliseconds kMoveSettle{300};

class X11Moves {
 public:
  // None without an X display. `ended` runs on the thread of `ctx`, where
  // `timers` must run their timers too (the program's GLibScheduler).
  static std::unique_ptr<X11Moves> Start(std::string window_class, GMainContext* ctx, Scheduler& timers,
                                         std::function<void()> ended);
  ~X11Moves();
  X11Moves(const X11Moves&) = delete;
  X11Moves& operator=(const X11Moves&) = delete;

 private:
  X11Moves(void* display, std::string window_class, Scheduler& timers, std::function<void()> ended)
      : dpy_(display), class_(std::move(window_class)), timers_(timers), ended_(std::move(ended)) {}
  static gboolean readable(gint fd, GIOCondition condition, gpointer self);
  // Reads every event that came; a move restarts the settling.
  void read();
  // Listens to each window of the class (again: the call is the same for
  // one already listened to).
  void listen();

  void* dpy_;
  std::string class_;
  Scheduler& timers_;
  std::function<void()> ended_;
  GSource* source_ = nullptr;
  Scheduler::TimerId settle_ = 0;
};

}  // namespace zelvo::desktop
