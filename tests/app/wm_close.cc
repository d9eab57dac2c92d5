// zelvo-wm-close WINDOW: asks an X11 window to close as a window manager
// does (WM_DELETE_WINDOW).
#include <cstdio>
#include <cstdlib>

#include "desktop/linux/wm_close.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zelvo-wm-close WINDOW\n");
    return 2;
  }
  return zelvo::desktop::testing::AskWindowToClose(std::strtoull(argv[1], nullptr, 0)) ? 0 : 1;
}
