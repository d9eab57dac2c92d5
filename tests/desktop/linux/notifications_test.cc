// Notifications through libnotify against python-dbusmock's notification
// daemon on a private session bus (run under `dbus-run-session --`).
#include "desktop/linux/notifications.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "desktop/linux/main_loop.h"

// Given to posix_spawn so that the mock inherits DBUS_SESSION_BUS_ADDRESS and joins the same bus
// as the test.
extern char** environ;

namespace zelvo::desktop {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// One recorded Notify call, decoded. The timeout starts at -2 because -1 and 0 are both values the
// tests expect.
struct NotifyCall {
  std::string summary, body;
  std::vector<std::string> actions;
  std::map<std::string, std::string> hints;  // printed values
  int32_t timeout = -2;
};

// Each test spawns its own mock daemon, whose record of calls starts empty. Tests show toasts
// through notes_, read back what arrived with Calls and Notifies, and send clicks with Emit; those
// reach activated_ only while Until turns the loop.
class NotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a private bus (dbus-run-session --)";
    // caps_ is read here, so a derived fixture has to set it in its constructor. The default gives
    // {"capabilities": "body actions"}.
    const std::string params = std::string(R"({"capabilities": ")") + caps_ + R"("})";
    const char* argv[] = {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon",
                          "--parameters", params.c_str(), nullptr};
    ASSERT_EQ(posix_spawn(&mock_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus_, nullptr);
    // Until the mock owns its name the call fails and returns null, so a reply of whatever content
    // means that it is up.
    ASSERT_TRUE(Until([&] {
      GVariant* r = g_dbus_connection_call_sync(bus_, kName, kPath, kName, "GetCapabilities", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      if (r) g_variant_unref(r);
      return r != nullptr;
    })) << "the mock daemon never came up";
    notes_ = std::make_unique<DesktopNotifications>(loop_, "zelvo.test", "",
                                                    [this](std::string a) { activated_.push_back(a); });
  }
  void TearDown() override {
    // The notifier goes first, while the loop and the daemon it works with are still there.
    notes_.reset();
    // TearDown also runs after a skipped or failed SetUp, hence the checks of the connection and
    // of the process ID.
    if (bus_) g_object_unref(bus_);
    if (mock_ > 0) {
      kill(mock_, SIGTERM);
      waitpid(mock_, nullptr, 0);
    }
  }
  // Runs the loop until `done` or a generous bound.
  bool Until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // FALSE keeps the iteration from blocking when no event is pending, so the condition and the
      // 20-second bound are looked at again about every 2 ms.
      g_main_context_iteration(loop_.context(), FALSE);
      g_usleep(2000);
    }
    return true;
  }
  // The calls the daemon received, by method.
  std::vector<GVariant*> Calls(const std::string& method) {
    std::vector<GVariant*> out;
    GVariant* r = g_dbus_connection_call_sync(bus_, kName, kPath, "org.freedesktop.DBus.Mock", "GetCalls", nullptr,
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) return out;
    GVariant* list = g_variant_get_child_value(r, 0);
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
      GVariant* call = g_variant_get_child_value(list, i);
      // An entry of the record is a struct of time, method name and arguments, so child 1 is
      // compared and child 2 is kept.
      GVariant* name = g_variant_get_child_value(call, 1);
      if (method == g_variant_get_string(name, nullptr)) out.push_back(g_variant_get_child_value(call, 2));
      g_variant_unref(name);
      g_variant_unref(call);
    }
    g_variant_unref(list);
    g_variant_unref(r);
    return out;
  }
  std::vector<NotifyCall> Notifies() {
    std::vector<NotifyCall> out;
    for (GVariant* args : Calls("Notify")) {
      NotifyCall c;
      // The arguments are an array of variants, so each one must be unwrapped before it can be
      // read as its own type. The caller releases the result.
      const auto arg = [&](int i) {
        GVariant* v = g_variant_get_child_value(args, i);
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        return inner;
      };
      // Positions follow the Notify signature: 0 to 2 are application name, replaced ID and icon,
      // then come summary, body, actions, hints and timeout.
      GVariant* s = arg(3);
      c.summary = g_variant_get_string(s, nullptr);
      g_variant_unref(s);
      s = arg(4);
      c.body = g_variant_get_string(s, nullptr);
      g_variant_unref(s);
      GVariant* acts = arg(5);
      for (gsize i = 0; i < g_variant_n_children(acts); ++i) {
        GVariant* a = g_variant_get_child_value(acts, i);
        c.actions.push_back(g_variant_get_string(a, nullptr));
        g_variant_unref(a);
      }
      g_variant_unref(acts);
      GVariant* hints = arg(6);
      GVariantIter it;
      g_variant_iter_init(&it, hints);
      const gchar* key;
      GVariant* val;
      // The key is borrowed from the dictionary, while val has a reference to release in each
      // round.
      while (g_variant_iter_next(&it, "{&sv}", &key, &val)) {
        // Printed without type annotations, so a string keeps its quotes ('zelvo.test'), a byte
        // reads 0x02 and a boolean true; the tests compare with these forms.
        gchar* printed = g_variant_print(val, FALSE);
        c.hints[key] = printed;
        g_free(printed);
        g_variant_unref(val);
      }
      g_variant_unref(hints);
      GVariant* t = arg(7);
      c.timeout = g_variant_get_int32(t);
      g_variant_unref(t);
      g_variant_unref(args);
      out.push_back(std::move(c));
    }
    return out;
  }
  void Emit(uint32_t id, const std::string& action) {
    // Builds an array of variants, one for each letter of the signature "us" that EmitSignal is
    // given below.
    GVariant* args = g_variant_new_parsed("[<%u>, <%s>]", id, action.c_str());
    GVariant* r = g_dbus_connection_call_sync(
        bus_, kName, kPath, "org.freedesktop.DBus.Mock", "EmitSignal",
        g_variant_new("(sss@av)", kName, "ActionInvoked", "us", args), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
  }

  // Stands in for the translation and returns the key itself, so the tests expect texts such as
  // win.toastMsg.
  static std::string Key(std::string_view k) { return std::string(k); }

  // What the daemon says it can do.
  const char* caps_ = "body actions";
  pid_t mock_ = 0;
  GDBusConnection* bus_ = nullptr;
  MainLoop loop_;
  std::unique_ptr<DesktopNotifications> notes_;
  std::vector<std::string> activated_;
};

TEST_F(NotificationsTest, MessageToastCarriesOnlyTheFixedText) {
  ASSERT_TRUE(notes_->Show(DescribeToast({ToastKind::Message, true, {}}, Key)));
  ASSERT_TRUE(Until([&] { return Notifies().size() == 1; }));
  NotifyCall c = Notifies()[0];
  EXPECT_EQ(c.summary, "Zelvo");
  EXPECT_EQ(c.body, "win.toastMsg");
  // The list is flat and alternates key and label; the key "default" is the click on the
  // notification itself.
  EXPECT_EQ(c.actions, (std::vector<std::string>{"default", "Zelvo"}));
  EXPECT_EQ(c.hints["desktop-entry"], "'zelvo.test'");
  EXPECT_EQ(c.hints["suppress-sound"], "true");
  EXPECT_EQ(c.hints.count("urgency"), 0u);  // normal
  EXPECT_EQ(c.timeout, -1);                  // the daemon's own expiry
}

TEST_F(NotificationsTest, RingIsCriticalWithTwoButtonsAndDeclineComesBack) {
  ASSERT_TRUE(notes_->Show(DescribeToast({ToastKind::Ringing, false, {1, false, false}}, Key)));
  ASSERT_TRUE(Until([&] { return Notifies().size() == 1; }));
  NotifyCall c = Notifies()[0];
  EXPECT_EQ(c.body, "win.toastCall");
  EXPECT_EQ(c.actions, (std::vector<std::string>{"default", "Zelvo", "ring:1:answer", "win.answer", "ring:1:decline",
                                                 "win.decline"}));
  EXPECT_EQ(c.hints["urgency"], "0x02");
  EXPECT_EQ(c.hints["suppress-sound"], "true");
  EXPECT_EQ(c.timeout, 0);  // never expires

  // The daemon numbers its first notification 1.
  Emit(1, "ring:1:decline");
  ASSERT_TRUE(Until([&] { return !activated_.empty(); }));
  EXPECT_EQ(activated_, (std::vector<std::string>{"ring:1:decline"}));
  // Emptied so that the next wait ends on the second click and not on the first.
  activated_.clear();
  Emit(1, "default");
  ASSERT_TRUE(Until([&] { return !activated_.empty(); }));
  // The bus carries only "default"; the callback must get the ring's own open action in its place.
  EXPECT_EQ(activated_, (std::vector<std::string>{"ring:1:open"}));
}

// A daemon that reads markup in bodies.
class MarkupNotificationsTest : public NotificationsTest {
 protected:
  MarkupNotificationsTest() { caps_ = "body body-markup actions"; }
};

// A body goes as the text it is, whether or not the daemon reads markup.
ToastDesc WithBody(std::string body) {
  ToastDesc t;
  t.Title = "Zelvo";
  t.Body = std::move(body);
  t.Launch = "open";
  return t;
}

TEST_F(NotificationsTest, ABodyGoesAsPlainText) {
  ASSERT_TRUE(notes_->Show(WithBody("Appel & <b>vidéo</b>")));
  ASSERT_TRUE(Until([&] { return Notifies().size() == 1; }));
  EXPECT_EQ(Notifies()[0].body, "Appel & <b>vidéo</b>");
}

TEST_F(MarkupNotificationsTest, ABodyHasItsMarkupEscaped) {
  ASSERT_TRUE(notes_->Show(WithBody("Appel & <b>vidéo</b>")));
  ASSERT_TRUE(Until([&] { return Notifies().size() == 1; }));
  // Each special character is escaped exactly once: < becomes &lt; and not &amp;lt;.
  EXPECT_EQ(Notifies()[0].body, "Appel &amp; &lt;b&gt;vidéo&lt;/b&gt;");
}

TEST_F(NotificationsTest, ClearClosesWhatWasShownSinceTheLastClear) {
  ASSERT_TRUE(notes_->Show(DescribeToast({ToastKind::Message, false, {}}, Key)));
  ASSERT_TRUE(notes_->Show(DescribeToast({ToastKind::Ringing, false, {2, true, false}}, Key)));
  ASSERT_TRUE(notes_->ClearAll());
  ASSERT_TRUE(Until([&] { return Calls("CloseNotification").size() == 2; }));
  ASSERT_TRUE(notes_->ClearAll());
  ASSERT_TRUE(notes_->Show(DescribeToast({ToastKind::Message, false, {}}, Key)));
  // The third Notify is sent after the second ClearAll, so by the time it is recorded a close from
  // that call should be too; a count still at 2 shows that nothing was closed twice.
  ASSERT_TRUE(Until([&] { return Notifies().size() == 3; }));
  EXPECT_EQ(Calls("CloseNotification").size(), 2u);
  EXPECT_EQ(Notifies()[0].hints.count("suppress-sound"), 0u);
}

}  // namespace
}  // namespace zelvo::desktop
