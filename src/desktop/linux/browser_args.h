// The command line of the web view runtime: a closed box with its own
// profile, its DevTools connection on the private pipe only (no port), and
// nothing that talks to the network by itself.
#pragma once

#include <string>
#include <vector>

namespace zelvo::desktop {

struct BrowserArgsOptions {
  std::string profile;     // the profile folder ("wv2" under the data root)
  std::string media_host;  // the media server's host[:port]: its host is the one name the browser may resolve
  bool headless = false;   // tests: no window
  bool as_root = false;    // the sandbox cannot run as root
  bool small_shm = false;  // /dev/shm too small for the browser's shared memory
  // The X11 class of the window (WM_CLASS), by which the program finds it.
  std::string window_class;
  // Switches a test build adds (fake media devices, a DevTools port).
  std::vector<std::string> extra;
};

std::vector<std::string> BrowserArgs(const BrowserArgsOptions& o);

}  // namespace zelvo::desktop
