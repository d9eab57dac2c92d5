/*
 * Compares a window rectangle with each monitor's geometry in turn and stops at the first overlap.
 */
#include "app/monitors.h"

#include <gtk/gtk.h>

namespace zelvo::app {

bool OnScreen(const desktop::WinRect& r) {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return false;
  const GdkRectangle want{static_cast<int>(r.Left), static_cast<int>(r.Top), static_cast<int>(r.Width),
                          static_cast<int>(r.Height)};
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(d, i), &g);
    // Touching edges is no overlap: on a single monitor spanning 0 to 1920, a window with Left
    // 1920 is off screen.
    if (gdk_rectangle_intersect(&want, &g, nullptr)) return true;
  }
  return false;
}

}  // namespace zelvo::app
