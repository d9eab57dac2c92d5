// The loop the window's work runs on: the GLib main loop in the program.
#pragma once

#include <functional>

namespace zelvo::desktop {

class WorkLoop {
 public:
  virtual ~WorkLoop() = default;
  // Queues `fn` for the loop's thread, after everything queued before it.
  // Safe for concurrent use.
  virtual void Do(std::function<void()> fn) = 0;
  // Ends the loop. Safe for concurrent use.
  virtual void Stop() = 0;
};

}  // namespace zelvo::desktop
