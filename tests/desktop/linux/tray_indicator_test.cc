// The tray item through libayatana-appindicator against a mock
// StatusNotifierWatcher on a private bus, under a private X server (run
// under `xvfb-run -a dbus-run-session --`).
#include "desktop/linux/tray_indicator.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <future>
#include <string>

#include "desktop/linux/main_loop.h"

extern char** environ;

namespace zelvo::desktop {
namespace {

// Serves as both the bus name and the interface name of the mock.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// Gives the command's standard output without its trailing newlines, so that a reply can be
// compared with "()" directly. Error text is left out unless the command itself adds 2>&1. A
// failed popen gives an empty string.
std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The item under test is exported by this very process and served from the default GLib main
// context, so it answers nobody unless that context is iterated. Until does the iterating; Drain
// and Ask are built on it, and Prop goes through Ask. Prop also needs path_, which each test first
// reads from the mock's call log.
class TrayIndicatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      GTEST_SKIP() << "needs a display and a private bus (xvfb-run -a dbus-run-session --)";
    }
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const char* argv[] = {"/usr/bin/python3", "-m", "dbusmock", kWatcher, "/StatusNotifierWatcher", kWatcher, nullptr};
    ASSERT_EQ(posix_spawn(&mock_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // The call is also the test for readiness. Until the mock owns its bus name gdbus fails and
    // prints nothing to standard output; "()" is its text for an empty reply, and by then the
    // method is in place.
    ASSERT_TRUE(Until([] {
      return Shell("gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher "
                   "--method org.freedesktop.DBus.Mock.AddMethod org.kde.StatusNotifierWatcher "
                   "RegisterStatusNotifierItem s '' '' 2>/dev/null") == "()";
    }));
    // The mock reports a tray host as present and no items so far. The @as gives the empty array
    // its type, which GVariant text cannot infer.
    Shell("gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher "
          "--method org.freedesktop.DBus.Mock.AddProperties org.kde.StatusNotifierWatcher "
          "\"{'IsStatusNotifierHostRegistered': <true>, 'ProtocolVersion': <0>, "
          "'RegisteredStatusNotifierItems': <@as []>}\"");
    root_ = std::filesystem::path(testing::TempDir()) / ("tray_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    // A skipped set-up leaves mock_ at 0, and kill with 0 would signal the whole process group,
    // this test included.
    if (mock_ > 0) {
      kill(mock_, SIGTERM);
      waitpid(mock_, nullptr, 0);
    }
    std::filesystem::remove_all(root_);
  }
  // Runs the loop until `done` holds; false when it never did. Bounded far
  // above what a loaded computer takes: what is awaited comes, or the item
  // is broken.
  bool Until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // `done` is asked before the loop runs, so a condition that already holds returns at once.
    // Each round then handles whatever is ready without blocking and sleeps 5 ms. The deadline is
    // checked only between rounds, so a slow `done` can overrun it.
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(5000);
    }
    return true;
  }
  // Runs the loop until the work queued on it so far has run.
  bool Drain(MainLoop& loop) {
    bool ran = false;
    loop.Do([&] { ran = true; });
    return Until([&] { return ran; });
  }
  // A shell command run while the loop goes on serving our exported item.
  std::string Ask(const std::string& cmd) {
    // The command asks this process something over D-Bus. Run on this thread, Shell would block
    // the loop that has to answer, and both sides would wait. It runs on a second thread, and the
    // zero wait turns its future into a condition that Until can poll.
    auto f = std::async(std::launch::async, [cmd] { return Shell(cmd); });
    Until([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return f.get();
  }
  std::string Prop(const std::string& name) {
    // GLib shares one session connection within a process, so its unique name is also the address
    // of the exported item. The name belongs to the connection and is copied before the reference
    // is given up.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    const std::string me = g_dbus_connection_get_unique_name(bus);
    g_object_unref(bus);
    return Ask("gdbus call --session --dest " + me + " --object-path " + path_ +
               " --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem " + name);
  }

  pid_t mock_ = 0;
  std::filesystem::path root_;
  std::string path_;
};

TEST_F(TrayIndicatorTest, ItemFollowsLockAndUnlock) {
  MainLoop loop;
  pic::Image icon(64, 64);
  // Each pixel takes four bytes with alpha last; 255 makes the icon opaque.
  for (size_t i = 0; i < icon.pixels.size(); i += 4) icon.pixels[i + 3] = 255;
  IndicatorTray view(loop, "zelvo-test", icon, root_, {});
  // The translator gives back the key itself, so a translated title appears below as its key, such
  // as 'win.tipLocked'.
  TrayState tray(view, [](std::string_view k) { return std::string(k); });
  for (const char* f : {"zelvo-tray.png", "zelvo-tray-dot.png", "zelvo-tray-locked.png"}) {
    EXPECT_TRUE(std::filesystem::exists(root_ / f)) << f;
  }
  // The item registers with the watcher under its object path.
  std::string calls;
  // Shell can block here because the mock, another process, answers. The item registers between
  // the calls, while Until runs the loop.
  ASSERT_TRUE(Until([&] {
    calls = Shell("gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher "
                  "--method org.freedesktop.DBus.Mock.GetCalls");
    return calls.find("RegisterStatusNotifierItem") != std::string::npos;
  })) << calls;
  // Takes the first quoted text that begins with a slash. In "['/org/a']" start is 1 and the
  // closing quote is at 8, so six characters from 2 on give "/org/a".
  const auto start = calls.find("'/");
  ASSERT_NE(start, std::string::npos) << calls;
  path_ = calls.substr(start + 1, calls.find('\'', start + 1) - start - 1);

  EXPECT_EQ(Prop("Title"), "(<'Zelvo'>,)");
  EXPECT_EQ(Prop("IconName"), "(<'zelvo-tray'>,)");
  tray.SetLocked(true);
  ASSERT_TRUE(Drain(loop)) << "the locked look was not applied";
  EXPECT_EQ(Prop("Title"), "(<'win.tipLocked'>,)");
  EXPECT_EQ(Prop("IconName"), "(<'zelvo-tray-locked'>,)");
  // The dot is set while the item is still locked and must show once the lock is lifted; one Drain
  // covers both changes.
  tray.SetDot(true);
  tray.SetLocked(false);
  ASSERT_TRUE(Drain(loop)) << "the unlocked look was not applied";
  EXPECT_EQ(Prop("Title"), "(<'Zelvo'>,)");
  EXPECT_EQ(Prop("IconName"), "(<'zelvo-tray-dot'>,)");
}

// A tray host clicks the menu's items over dbusmenu: Lock and Quit reach
// their handlers, each once.
TEST_F(TrayIndicatorTest, MenuLockAndQuitReachTheirHandlers) {
  MainLoop loop;
  pic::Image icon(64, 64);
  int locks = 0, quits = 0, opens = 0;
  // Handlers go by position: the Lock item must reach the second and the Quit item the fourth. The
  // first only counts clicks that went astray.
  TrayMenu menu{[&] { ++opens; }, [&] { ++locks; }, [] {}, [&] { ++quits; }};
  IndicatorTray view(loop, "zelvo-test", icon, root_, std::move(menu));
  TrayState tray(view, [](std::string_view k) { return std::string(k); });
  std::string calls;
  ASSERT_TRUE(Until([&] {
    calls = Shell("gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher "
                  "--method org.freedesktop.DBus.Mock.GetCalls");
    return calls.find("RegisterStatusNotifierItem") != std::string::npos;
  })) << calls;
  const auto start = calls.find("'/");
  ASSERT_NE(start, std::string::npos) << calls;
  path_ = calls.substr(start + 1, calls.find('\'', start + 1) - start - 1);

  // The menu's object path, from the item.
  const std::string menu_prop = Prop("Menu");
  const auto m = menu_prop.find("'/");
  ASSERT_NE(m, std::string::npos) << menu_prop;
  const std::string menu_path = menu_prop.substr(m + 1, menu_prop.find('\'', m + 1) - m - 1);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  const std::string me = g_dbus_connection_get_unique_name(bus);
  g_object_unref(bus);
  // Asks for the tree below the root item 0, down to ten levels, with labels only. Error text is
  // kept so that a failed assertion shows it.
  const std::string layout = Ask("gdbus call --session --dest " + me + " --object-path " + menu_path +
                                 " --method com.canonical.dbusmenu.GetLayout 0 10 '[\"label\"]' 2>&1");
  // Each item as "(ID, {'label': <'LABEL'>}": the ID of the item labelled `label`.
  const auto idOf = [&](const std::string& label) -> std::string {
    // In "(5, {'label': <'win.menuLock'>}" the search goes back from the label to the nearest "(",
    // and the text up to the comma is "5". A label that is not there gives an empty string, which
    // the assertions below catch.
    const auto at = layout.find("<'" + label + "'>");
    if (at == std::string::npos) return "";
    const auto open = layout.rfind('(', at);
    return layout.substr(open + 1, layout.find(',', open) - open - 1);
  };
  const std::string lock_id = idOf("win.menuLock"), quit_id = idOf("win.menuQuit");
  ASSERT_FALSE(lock_id.empty()) << menu_path << " layout: " << layout;
  ASSERT_FALSE(quit_id.empty()) << layout;
  const auto click = [&](const std::string& id) {
    Ask("gdbus call --session --dest " + me + " --object-path " + menu_path +
        " --method com.canonical.dbusmenu.Event " + id + " clicked '<int32 0>' 0");
  };
  click(lock_id);
  EXPECT_TRUE(Until([&] { return locks == 1; })) << layout;
  click(quit_id);
  EXPECT_TRUE(Until([&] { return quits == 1; }));
  // Checked again after the Quit click, which must not have set off Lock a second time.
  EXPECT_EQ(locks, 1);
  EXPECT_EQ(opens, 0);
}

// A watcher that refuses the item's first registration (a tray host still
// starting, or the item's own start gone wrong, as when the library heard
// of the watcher before it had its bus) gets the item again.
TEST_F(TrayIndicatorTest, ItemTheWatcherRefusedIsRegisteredAgain) {
  // The mock's method, as Python: refuses the first call.
  const std::string refuse_once =
      R"py('"if not getattr(self, \"refused\", False):\n    self.refused = True\n)py"
      R"py(    raise dbus.exceptions.DBusException(\"not now\", name=\"org.freedesktop.DBus.Error.Failed\")"')py";
  // Replaces the accepting method from SetUp. This has to happen before the item exists, so that
  // its first registration meets the refusal; "()" shows that the Python text came through the
  // shell's quoting.
  ASSERT_EQ(Shell("gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher "
                  "--method org.freedesktop.DBus.Mock.AddMethod org.kde.StatusNotifierWatcher "
                  "RegisterStatusNotifierItem s '' " +
                  refuse_once + " 2>&1"),
            "()");
  MainLoop loop;
  pic::Image icon(64, 64);
  IndicatorTray view(loop, "zelvo-test", icon, root_, {});
  TrayState tray(view, [](std::string_view k) { return std::string(k); });
  std::string calls;
  const auto registrations = [&] {
    size_t n = 0;
    // Moving on by one character is enough to find the next entry.
    for (size_t at = calls.find("RegisterStatusNotifierItem"); at != std::string::npos;
         at = calls.find("RegisterStatusNotifierItem", at + 1)) {
      ++n;
    }
    return n;
  };
  // The mock logs a call before it refuses it, so two entries mean one refusal and one new
  // attempt.
  ASSERT_TRUE(Until([&] {
    calls = Shell("gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher "
                  "--method org.freedesktop.DBus.Mock.GetCalls");
    return registrations() >= 2;
  })) << "registered once only: " << calls;
  // The last path in the log belongs to the latest registration.
  const auto start = calls.rfind("'/");
  ASSERT_NE(start, std::string::npos) << calls;
  path_ = calls.substr(start + 1, calls.find('\'', start + 1) - start - 1);
  EXPECT_EQ(Prop("IconName"), "(<'zelvo-tray'>,)");
}

}  // namespace
}  // namespace zelvo::desktop
