// The browser's top-level windows on X11, found by the class the program
// gave them: taking them off the screen (the window manager's "withdrawn"
// state, so no taskbar entry is left) and putting them back.
#pragma once

#include <memory>
#include <string>

namespace zelvo::desktop {

class X11Windows {
 public:
  // None without an X display (Wayland without Xwayland, no DISPLAY).
  static std::unique_ptr<X11Windows> Open(std::string window_class);
  ~X11Windows();
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  // How many windows of the class there were to act on.
  int Withdraw();
  int MapRaised();

 private:
  X11Windows(void* display, std::string window_class) : dpy_(display), class_(std::move(window_class)) {}
  template <class Fn>
  int each(Fn fn);

  void* dpy_;
  std::string class_;
};

}  // namespace zelvo::desktop
