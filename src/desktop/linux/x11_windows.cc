/*
 * Finds the windows of one class by walking the X window tree from the root, then unmaps them or
 * maps them again. Each X11Windows holds a display connection of its own from Open until its
 * destructor closes it. Withdraw records the IDs it takes down in withdrawn_, and MapRaised brings
 * back just those, so it has an effect only after a Withdraw.
 */
#include "desktop/linux/x11_windows.h"

#include <X11/Xutil.h>

#include <cstdlib>

#include "desktop/linux/x11_class.h"

namespace zelvo::desktop {
namespace {

Display* D(void* p) { return static_cast<Display*>(p); }

bool HasClass(Display* d, Window w, const std::string& cls) {
  XClassHint hint{};
  if (!XGetClassHint(d, w, &hint)) return false;
  // Either half of the hint may match, the class or the instance name. Xlib allocates both
  // strings, so they are freed only after the comparison.
  const bool match = (hint.res_class && cls == hint.res_class) || (hint.res_name && cls == hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  if (hint.res_name) XFree(hint.res_name);
  return match;
}

// The windows of the class below `w`.
void Collect(Display* d, Window w, const std::string& cls, std::vector<Window>& out, int depth) {
  // The root's children are looked at with depth 0, so the search reaches five levels below the
  // root. It has to go below the top level because a window manager may reparent a client into a
  // frame of its own.
  if (depth > 4) return;
  Window root = 0, parent = 0;
  Window* kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return;
  for (unsigned i = 0; i < n; ++i) {
    if (HasClass(d, kids[i], cls)) {
      // A matching window is not searched further, so windows of the same class nested inside it
      // are not listed.
      out.push_back(kids[i]);
    } else {
      Collect(d, kids[i], cls, out, depth + 1);
    }
  }
  if (kids) XFree(kids);
}

}  // namespace

std::vector<Window> ClassWindows(Display* d, const std::string& window_class) {
  std::vector<Window> found;
  Collect(d, DefaultRootWindow(d), window_class, found, 0);
  return found;
}

std::unique_ptr<X11Windows> X11Windows::Open(std::string window_class) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return nullptr;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  return std::unique_ptr<X11Windows>(new X11Windows(d, std::move(window_class)));
}

X11Windows::~X11Windows() { XCloseDisplay(D(dpy_)); }

int X11Windows::Withdraw() {
  Display* d = D(dpy_);
  int n = 0;
  for (Window w : ClassWindows(d, class_)) {
    XWindowAttributes a{};
    // Windows already unmapped stay out of withdrawn_, so MapRaised will not show one that was not
    // on the screen. A second Withdraw in a row therefore keeps the IDs of the first.
    if (!XGetWindowAttributes(d, w, &a) || a.map_state == IsUnmapped) continue;
    XWithdrawWindow(d, w, DefaultScreen(d));
    withdrawn_.insert(w);
    ++n;
  }
  // Xlib buffers requests; the sync sends them and waits until the server has handled them before
  // the count is returned.
  XSync(d, False);
  return n;
}

int X11Windows::MapRaised() {
  Display* d = D(dpy_);
  int n = 0;
  for (Window w : ClassWindows(d, class_)) {
    // The tree is walked afresh instead of mapping the stored IDs, so a window destroyed in the
    // meantime is passed over.
    if (!withdrawn_.contains(w)) continue;
    XMapRaised(d, w);
    ++n;
  }
  withdrawn_.clear();
  XSync(d, False);
  return n;
}

}  // namespace zelvo::desktop
