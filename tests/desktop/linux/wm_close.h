// Asking an X11 window to close as a window manager does: a
// WM_DELETE_WINDOW message of the WM_PROTOCOLS kind (Xvfb runs no window
// manager that would send it). Kept apart: Xlib's macros clash with ours.
#pragma once

#include <cstdint>

namespace zelvo::desktop::testing {

// False when there is no display or the message could not be sent.
bool AskWindowToClose(uint64_t window);

}  // namespace zelvo::desktop::testing
