#include "desktop/linux/x11_moves.h"

#include <glib-unix.h>

#include <cstdlib>

#include "desktop/linux/x11_class.h"

namespace zelvo::desktop {
namespace {

Display* D(void* p) { return static_cast<Display*>(p); }

}  // namespace

std::unique_ptr<X11Moves> X11Moves::Start(std::string window_class, GMainContext* ctx, Scheduler& timers,
                                          std::function<void()> ended) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return nullptr;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  std::unique_ptr<X11Moves> moves(new X11Moves(d, std::move(window_class), timers, std::move(ended)));
  // New top-level windows, and clients a window manager takes into its
  // frames, are told of on the root.
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  moves->listen();
  moves->source_ = g_unix_fd_source_new(ConnectionNumber(d), G_IO_IN);
  g_source_set_callback(moves->source_, G_SOURCE_FUNC(&X11Moves::readable), moves.get(), nullptr);
  g_source_attach(moves->source_, ctx);
  // Whatever the set-up's answers brought along is read now: the
  // connection's descriptor does not tell of it again.
  moves->read();
  return moves;
}

X11Moves::~X11Moves() {
  if (settle_ != 0) timers_.Cancel(settle_);
  if (source_) {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  XCloseDisplay(D(dpy_));
}

gboolean X11Moves::readable(gint, GIOCondition, gpointer self) {
  static_cast<X11Moves*>(self)->read();
  return G_SOURCE_CONTINUE;
}

void X11Moves::listen() {
  Display* d = D(dpy_);
  for (Window w : ClassWindows(d, class_)) XSelectInput(d, w, StructureNotifyMask);
  XFlush(d);
}

void X11Moves::read() {
  Display* d = D(dpy_);
  const Window root = DefaultRootWindow(d);
  bool moved = false;
  // Listening asks the server, whose answers may bring more events along:
  // read until none waits.
  while (XPending(d) > 0) {
    bool appeared = false;
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == ConfigureNotify) {
        // The root tells of every top-level window; only our own windows'
        // word (a window manager's, for a move of its frame) counts.
        moved = moved || e.xconfigure.event != root;
      } else if (e.type == MapNotify || e.type == ReparentNotify) {
        appeared = true;
      }
    }
    if (appeared) listen();
  }
  if (!moved) return;
  if (settle_ != 0) timers_.Cancel(settle_);
  settle_ = timers_.After(kMoveSettle, [this] {
    settle_ = 0;
    if (ended_) ended_();
  });
}

}  // namespace zelvo::desktop
