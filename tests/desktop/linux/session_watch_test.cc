// Session lock, suspend and log-off from python-dbusmock's logind and a
// screensaver signal, on one private bus that serves as both the system and
// the session bus (see the test's command in CMakeLists.txt).
#include "desktop/linux/session_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace zelvo::desktop {
namespace {

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

const std::string kCall = "gdbus call --system --dest org.freedesktop.login1 ";

class SessionWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) GTEST_SKIP() << "needs a private bus as the system bus";
    const char* argv[] = {"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind", nullptr};
    ASSERT_EQ(posix_spawn(&mock_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    std::string added;
    ASSERT_TRUE(Until([&] {
      added = Shell(kCall + "--object-path /org/freedesktop/login1 --method org.freedesktop.DBus.Mock.AddSession "
                    "c1 seat0 " + std::to_string(getuid()) + " tester true");
      return added.find("/org/freedesktop/login1/session/c1") != std::string::npos;
    })) << added;
    ::setenv("XDG_SESSION_ID", "c1", 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_SESSION_ID");
    if (mock_ > 0) {
      kill(mock_, SIGTERM);
      waitpid(mock_, nullptr, 0);
    }
  }
  bool Until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(2000);
    }
    return true;
  }
  // Emits `member` with one boolean from the logind mock's manager.
  void EmitManager(const std::string& member, bool on) {
    Shell(kCall + "--object-path /org/freedesktop/login1 --method org.freedesktop.DBus.Mock.EmitSignal "
          "org.freedesktop.login1.Manager " + member + " b \"[<" + (on ? "true" : "false") + ">]\"");
  }

  pid_t mock_ = 0;
};

TEST_F(SessionWatchTest, LockSuspendAndLogOffReachTheRules) {
  std::vector<SessionEvent> seen;
  SessionWatch watch([&](SessionEvent e) { seen.push_back(e); });
  EXPECT_EQ(watch.session_path(), "/org/freedesktop/login1/session/c1");
  const auto next = [&](size_t n) { return Until([&] { return seen.size() >= n; }); };

  Shell(kCall + "--object-path /org/freedesktop/login1/session/c1 --method org.freedesktop.login1.Session.Lock");
  ASSERT_TRUE(next(1));
  EXPECT_EQ(seen.back(), SessionEvent::Lock);

  // The end of a suspend and a cancelled shutdown are no reason to lock;
  // the marker event after them shows they were seen and passed over.
  EmitManager("PrepareForSleep", false);
  EmitManager("PrepareForShutdown", false);
  EmitManager("PrepareForSleep", true);
  ASSERT_TRUE(next(2));
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen.back(), SessionEvent::Suspend);
  EmitManager("PrepareForShutdown", true);
  ASSERT_TRUE(next(3));
  EXPECT_EQ(seen.back(), SessionEvent::LogOff);

  Shell(kCall + "--object-path /org/freedesktop/login1/session/c1 "
        "--method org.freedesktop.login1.Session.SetLockedHint true");
  ASSERT_TRUE(next(4));
  EXPECT_EQ(seen.back(), SessionEvent::Lock);

  // The screensaver turning on, from whoever sends it on the session bus.
  Shell("gdbus emit --session --object-path /org/freedesktop/ScreenSaver "
        "--signal org.freedesktop.ScreenSaver.ActiveChanged true");
  ASSERT_TRUE(next(5));
  EXPECT_EQ(seen.back(), SessionEvent::Lock);
}

}  // namespace
}  // namespace zelvo::desktop
