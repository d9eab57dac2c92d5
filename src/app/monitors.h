// The screen's monitors, as the window's stored place is checked against.
#pragma once

#include "desktop/window_logic.h"

namespace zelvo::app {

// Whether `r` overlaps some monitor of the default display; false without
// a display.
bool OnScreen(const desktop::WinRect& r);

}  // namespace zelvo::app
