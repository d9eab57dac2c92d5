// The start-up's install steps, before the window: mend a cut-off update,
// install this program file as the data root's "zelvo" with its
// application entry and the autostart entry the settings ask for, hand
// over to the installed copy when this is another one, and finish an
// update. The steps reach the system only through InstallOps, so tests
// follow them with fakes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace zelvo::app {

struct InstallOps {
  // Undoes a swap cut off between its renames (result not needed).
  std::function<void()> recover;
  // Installs this program file; the installed program's path.
  std::function<Result<std::filesystem::path>()> install;
  // Writes or removes the autostart entry.
  std::function<Status(bool on)> setAutostart;
  // Whether `installed` is this very program file.
  std::function<bool(const std::filesystem::path& installed)> isThisProgram;
  // The instance lock, let go around starting the installed copy and taken
  // back when that failed (an error also when another process holds it).
  std::function<void()> releaseInstance;
  std::function<Status()> takeInstance;
  // Starts the installed program with these arguments, not waited for.
  std::function<Status(const std::vector<std::string>& args)> startInstalled;
  // Removes the previous program file left by an update.
  std::function<Status()> finishUpdate;
  // Where the steps' failures go (the log).
  std::function<void(const std::string& line)> log;
};

enum class InstallOutcome {
  kEnd,              // the installed copy was started: this process ends
  kRunWithoutUpdates,  // portable, install failed, or the hand-over failed
  kRunInstalled,     // this is the installed copy: it updates itself
};

struct InstallStart {
  bool portable = false;   // --portable: nothing installed, no entries, no updates
  bool updated = false;    // --updated: the first start of a new version
  bool autostart = true;   // the desktop settings' Autostart
  bool tray = false;       // --tray: start hidden; the installed copy is told so too
};

InstallOutcome RunInstallSteps(const InstallOps& ops, const InstallStart& start);

}  // namespace zelvo::app
