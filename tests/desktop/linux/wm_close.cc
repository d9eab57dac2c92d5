#include "wm_close.h"

#include <X11/Xlib.h>

namespace zelvo::desktop::testing {

namespace {

// A window that went meanwhile is no reason to end the process (Xlib's
// default handler would).
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool AskWindowToClose(uint64_t window) {
  XSetErrorHandler(ignoreErrors);
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = static_cast<Window>(window);
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(dpy, e.xclient.window, False, NoEventMask, &e) != 0;
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return sent;
}

}  // namespace zelvo::desktop::testing
