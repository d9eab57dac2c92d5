// The start-up's install steps with recording fakes: which steps run, in
// which order, and how each failure ends.
#include "app/install_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvo::app {
namespace {

// Stands in for the machine during RunInstallSteps: the operations write their names to steps in
// call order, except the program check, which adds nothing, and the log, which fills its own list.
// A failure flag acts after the name is noted, so a failed step still shows in the list.
struct Fakes {
  std::vector<std::string> steps;
  std::vector<std::string> logged;
  bool installFails = false;
  bool autostartFails = false;
  // True means the installed file is the running program; false leads to the hand-over.
  bool same = true;
  bool startFails = false;
  bool takeFails = false;
  bool finishFails = false;

  // The operations capture this and read the flags when called, so the Fakes object must outlive
  // them.
  InstallOps ops() {
    InstallOps o;
    o.recover = [this] { steps.push_back("recover"); };
    o.install = [this]() -> Result<std::filesystem::path> {
      steps.push_back("install");
      if (installFails) return Fail(Error::New("disk full"));
      return std::filesystem::path("/root/Zelvo/zelvo");
    };
    o.setAutostart = [this](bool on) -> Status {
      steps.push_back(on ? "autostart on" : "autostart off");
      if (autostartFails) return Fail(Error::New("read-only"));
      return {};
    };
    o.isThisProgram = [this](const std::filesystem::path& p) {
      // The path that install returned has to arrive here unchanged.
      EXPECT_EQ(p, "/root/Zelvo/zelvo");
      return same;
    };
    o.releaseInstance = [this] { steps.push_back("release"); };
    o.takeInstance = [this]() -> Status {
      steps.push_back("take");
      if (takeFails) return Fail(Error::New("another instance holds the lock"));
      return {};
    };
    o.startInstalled = [this](const std::vector<std::string>& args) -> Status {
      std::string step = "start installed";
      // Arguments become part of the step's name: "--tray" gives "start installed --tray", no
      // arguments give "start installed".
      for (const std::string& a : args) step += " " + a;
      steps.push_back(step);
      if (startFails) return Fail(Error::New("exec failed"));
      return {};
    };
    o.finishUpdate = [this]() -> Status {
      steps.push_back("finish update");
      if (finishFails) return Fail(Error::New("busy"));
      return {};
    };
    o.log = [this](const std::string& line) { logged.push_back(line); };
    return o;
  }
};

using Steps = std::vector<std::string>;

// Runs a table of starts and compares the exact step list, the outcome and the number of log lines
// of each.
TEST(InstallSteps, EachStartTakesItsPath) {
  struct Case {
    const char* name;
    // Filled by position: the first value makes the portable start, the second adds "finish
    // update", the third picks autostart on or off, and the fourth, given in one row only, passes
    // "--tray" on.
    InstallStart start;
    // A plain function pointer, so a row's lambda can't capture anything and changes only the
    // Fakes it is given.
    void (*setUp)(Fakes&);
    Steps steps;
    InstallOutcome outcome;
    // Counts lines only; their wording is not checked.
    size_t logged;
  };
  const std::vector<Case> cases = {
      {"portable touches nothing", {true, false, true}, [](Fakes&) {}, {}, InstallOutcome::kRunWithoutUpdates, 0},
      {"the installed copy", {false, false, true}, [](Fakes&) {}, {"recover", "install", "autostart on"},
       InstallOutcome::kRunInstalled, 0},
      {"autostart off in the settings", {false, false, false}, [](Fakes&) {}, {"recover", "install", "autostart off"},
       InstallOutcome::kRunInstalled, 0},
      {"a failed autostart entry is only logged", {false, false, true}, [](Fakes& f) { f.autostartFails = true; },
       {"recover", "install", "autostart on"}, InstallOutcome::kRunInstalled, 1},
      {"install fails: no updates", {false, false, true}, [](Fakes& f) { f.installFails = true; },
       {"recover", "install"}, InstallOutcome::kRunWithoutUpdates, 1},
      {"another copy hands over", {false, false, true}, [](Fakes& f) { f.same = false; },
       {"recover", "install", "autostart on", "release", "start installed"}, InstallOutcome::kEnd, 0},
      {"a copy started in the tray hands over in the tray", {false, false, true, true},
       [](Fakes& f) { f.same = false; },
       {"recover", "install", "autostart on", "release", "start installed --tray"}, InstallOutcome::kEnd, 0},
      {"the hand-over fails: runs itself without updates", {false, false, true},
       [](Fakes& f) {
         // Both flags are needed, as the installed copy is started only when it is another file.
         // The lock was released before that start, so "take" must follow the failure before the
         // program runs on.
         f.same = false;
         f.startFails = true;
       },
       {"recover", "install", "autostart on", "release", "start installed", "take"},
       InstallOutcome::kRunWithoutUpdates, 1},
      {"the lock is not back: ends", {false, false, true},
       [](Fakes& f) {
         // Same path, but the lock can't be taken back: the outcome turns from kRunWithoutUpdates
         // to kEnd, and the second failure raises the log count from 1 to 2.
         f.same = false;
         f.startFails = true;
         f.takeFails = true;
       },
       {"recover", "install", "autostart on", "release", "start installed", "take"}, InstallOutcome::kEnd, 2},
      {"the first start of an update removes the old file", {false, true, true}, [](Fakes&) {},
       {"recover", "install", "autostart on", "finish update"}, InstallOutcome::kRunInstalled, 0},
      {"an old file that stays is only logged", {false, true, true}, [](Fakes& f) { f.finishFails = true; },
       {"recover", "install", "autostart on", "finish update"}, InstallOutcome::kRunInstalled, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each row, so no flag or recorded step carries over.
    Fakes f;
    c.setUp(f);
    // EXPECT rather than ASSERT: after a mismatch the other checks and rows still run, and the
    // trace names the row.
    EXPECT_EQ(RunInstallSteps(f.ops(), c.start), c.outcome);
    EXPECT_EQ(f.steps, c.steps);
    EXPECT_EQ(f.logged.size(), c.logged);
  }
}

}  // namespace
}  // namespace zelvo::app
