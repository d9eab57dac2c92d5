// The command line of the web view runtime: a closed box with its own
// profile, its DevTools connection on the private pipe only (no port), and
// nothing that talks to the network by itself.
#pragma once

#include <string>
#include <string_view>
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

// Where the browser's connections go instead of the network.
inline constexpr std::string_view kUnreachableProxy = "http://255.255.255.255:9";

// The browser's own command line. With a window (not headless) it starts
// with none and lives on when its windows close, until the program closes
// it over the pipe: AppWindowArgs opens each window.
std::vector<std::string> BrowserArgs(const BrowserArgsOptions& o);

// The command line that asks the running browser of `profile` for a new
// app window (no tabs, no address bar) on an empty page; the process it
// starts hands the request over and ends.
std::vector<std::string> AppWindowArgs(const std::string& profile, bool as_root);

// The folder in the profile that the browser's crash dumps go to.
inline constexpr std::string_view kCrashDumpFolder = "Crash Reports";

// What the browser's environment changes ("NAME=value"): its temporary
// folder is `temp_dir`, and the crash handler, which runs whatever the
// switches say, writes its dumps (the page's memory, messages included)
// into the profile's kCrashDumpFolder instead of the user's own Chromium
// folder, so that they go with the profile.
std::vector<std::string> BrowserEnv(const std::string& profile, const std::string& temp_dir);

}  // namespace zelvo::desktop
