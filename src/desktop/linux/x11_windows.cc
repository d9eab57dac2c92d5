#include "desktop/linux/x11_windows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <vector>

namespace zelvo::desktop {
namespace {

Display* D(void* p) { return static_cast<Display*>(p); }

bool HasClass(Display* d, Window w, const std::string& cls) {
  XClassHint hint{};
  if (!XGetClassHint(d, w, &hint)) return false;
  const bool match = (hint.res_class && cls == hint.res_class) || (hint.res_name && cls == hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  if (hint.res_name) XFree(hint.res_name);
  return match;
}

// The windows of the class below `w`, at any depth (a window manager puts
// its frame between the root and the client).
void Collect(Display* d, Window w, const std::string& cls, std::vector<Window>& out, int depth) {
  if (depth > 4) return;
  Window root = 0, parent = 0;
  Window* kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return;
  for (unsigned i = 0; i < n; ++i) {
    if (HasClass(d, kids[i], cls)) {
      out.push_back(kids[i]);
    } else {
      Collect(d, kids[i], cls, out, depth + 1);
    }
  }
  if (kids) XFree(kids);
}

}  // namespace

std::unique_ptr<X11Windows> X11Windows::Open(std::string window_class) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return nullptr;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  return std::unique_ptr<X11Windows>(new X11Windows(d, std::move(window_class)));
}

X11Windows::~X11Windows() { XCloseDisplay(D(dpy_)); }

template <class Fn>
int X11Windows::each(Fn fn) {
  Display* d = D(dpy_);
  std::vector<Window> found;
  Collect(d, DefaultRootWindow(d), class_, found, 0);
  for (Window w : found) fn(d, w);
  XSync(d, False);
  return static_cast<int>(found.size());
}

int X11Windows::Withdraw() {
  return each([](Display* d, Window w) { XWithdrawWindow(d, w, DefaultScreen(d)); });
}

int X11Windows::MapRaised() {
  return each([](Display* d, Window w) { XMapRaised(d, w); });
}

}  // namespace zelvo::desktop
