// The browser's top-level windows on X11, found by the class the program
// gave them: taking them off the screen (the window manager's "withdrawn"
// state, so no taskbar entry is left) and putting them back.
#pragma once

#include <memory>
#include <set>
#include <string>

namespace zelvo::desktop {

class X11Windows {
 public:
  // None without an X display (Wayland without Xwayland, no DISPLAY).
  static std::unique_ptr<X11Windows> Open(std::string window_class);
  ~X11Windows();
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  // Takes the class's windows that are on the screen off it; how many
  // there were. (The browser keeps a window of the class that it never
  // shows, its group's leader: that one is left alone.)
  int Withdraw();
  // Puts back the windows taken off, those still there; how many.
  int MapRaised();

 private:
  X11Windows(void* display, std::string window_class) : dpy_(display), class_(std::move(window_class)) {}

  void* dpy_;
  std::string class_;
  std::set<unsigned long> withdrawn_;  // X window IDs
};

}  // namespace zelvo::desktop
