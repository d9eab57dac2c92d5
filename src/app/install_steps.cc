#include "app/install_steps.h"

namespace zelvo::app {

InstallOutcome RunInstallSteps(const InstallOps& ops, const InstallStart& start) {
  if (start.portable) return InstallOutcome::kRunWithoutUpdates;
  const auto log = [&](const std::string& line) {
    if (ops.log) ops.log(line);
  };
  ops.recover();
  Result<std::filesystem::path> installed = ops.install();
  if (!installed) {
    log("install: " + installed.error().Message());
    return InstallOutcome::kRunWithoutUpdates;
  }
  // The entry follows the settings; a failure only means no autostart.
  if (Status s = ops.setAutostart(start.autostart); !s) log("autostart: " + s.error().Message());

  if (!ops.isThisProgram(*installed)) {
    // Another copy (a download, a build): the installed one runs instead.
    ops.releaseInstance();
    // Started as this one was asked to start: hidden stays hidden (an
    // autostart entry of an older copy passes --tray).
    std::vector<std::string> args;
    if (start.tray) args.push_back("--tray");
    Status started = ops.startInstalled(args);
    if (started) return InstallOutcome::kEnd;
    log("install: the installed copy did not start: " + started.error().Message());
    // Two processes on one root would each make keys: without the lock
    // back (another took it meanwhile, or it failed) this one ends.
    if (Status s = ops.takeInstance(); !s) {
      log("install: " + s.error().Message());
      return InstallOutcome::kEnd;
    }
    return InstallOutcome::kRunWithoutUpdates;
  }
  if (start.updated) {
    if (Status s = ops.finishUpdate(); !s) log("update: the old version was not removed: " + s.error().Message());
  }
  return InstallOutcome::kRunInstalled;
}

}  // namespace zelvo::app
