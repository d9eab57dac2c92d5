// The program's command line: `zelvo [--tray] [--uninstall] [--portable]
// [--updated]`.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace zelvo::app {

struct StartOptions {
  bool tray = false;       // start hidden in the tray
  bool uninstall = false;  // remove the program and its data
  bool portable = false;   // no desktop entries, no updates
  bool updated = false;    // started by an update: wait for the old process
};

// Reads the arguments after the program name; an unknown one is an error
// naming it.
Result<StartOptions> ParseStartOptions(const std::vector<std::string>& args);

}  // namespace zelvo::app
