// The browser's windows of one class on an X display, for the X11 sources
// (they compile alone: Xlib's macros come with this header).
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace zelvo::desktop {

// The windows of the class at any depth below the root (a window manager
// puts its frame between the root and the client).
std::vector<Window> ClassWindows(Display* d, const std::string& window_class);

}  // namespace zelvo::desktop
