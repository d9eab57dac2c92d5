// zelvo: the desktop program. One process per data root owns the root,
// shows the pages in the browser's app window and runs its window work on
// the GLib main loop of this thread.
//
// The account session is not wired in yet: every session call of the page
// is answered with an error saying so.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/message_box.h"
#include "app/monitors.h"
#include "app/program_icon.h"
#include "app/start_options.h"
#include "base/log.h"
#include "desktop/app.h"
#include "desktop/bridge.h"
#include "desktop/linux/data_root.h"
#include "desktop/linux/devtools_window.h"
#include "desktop/linux/main_loop.h"
#include "desktop/linux/notifications.h"
#include "desktop/linux/session_watch.h"
#include "desktop/linux/single_instance.h"
#include "desktop/linux/tray_indicator.h"
#include "desktop/linux/webview.h"
#include "desktop/prefs.h"
#include "desktop/version.h"
#include "i18n/render.h"
#include "pagebridge/dispatcher.h"

namespace zelvo::app {
namespace {

using namespace zelvo::desktop;

// An `updated` start waits this long for the old process to let go.
constexpr int kUpdatedTries = 41;
constexpr std::chrono::milliseconds kUpdatedPause{250};

std::string Tr(const Prefs* prefs, std::string_view key) {
  return i18n::Render(ProgramLang(prefs), i18n::Text{std::string(key), {}, {}});
}

// Stands in for the account session until it is wired in.
class NoSession final : public pagebridge::Dispatcher {
 public:
  Result<pagebridge::Outcome> Call(std::string_view, const json::RawJson&, std::optional<Bytes>) override {
    return Fail(Error::New("the account session is not available in this build"));
  }
};

class ViewPage final : public PagePort {
 public:
  explicit ViewPage(WebView& v) : v_(v) {}
  void Post(std::string_view text) override { v_.Post(text); }
  void Reload() override { v_.Navigate(v_.StartAddress()); }

 private:
  WebView& v_;
};

// Caught from the start; served once the loop runs, when the window exists.
gboolean OnSignal(gpointer app) {
  if (auto& a = *static_cast<std::unique_ptr<App>*>(app)) a->Quit();
  return G_SOURCE_CONTINUE;
}

int Run(int argc, char** argv) {
  auto opts = ParseStartOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!opts) {
    std::fprintf(stderr, "zelvo: %s\n", opts.error().Message().c_str());
    return 2;
  }
  const auto root = Root();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec || ::chmod(root.c_str(), 0700) != 0) {
    MessageBox(Tr(nullptr, "win.startFail") + root.string() + ": " + (ec ? ec.message() : "chmod"), false, true);
    return 1;
  }

  // Without the browser there is no window: say so before anything is
  // written to the root.
  const std::string browser = ZELVO_BROWSER;
  if (::access(browser.c_str(), X_OK) != 0) {
    auto stored = LoadPrefs(root / "desktop.json");
    MessageBox(Tr(stored.get(), "win.noWebView"), false, true);
    return 1;
  }

  // One process per root: two would each make their own keys and one set
  // would be lost. Anything but "another instance holds it" stops here.
  auto first = SingleInstance();
  for (int i = 1; first && !*first && opts->updated && i < kUpdatedTries; ++i) {
    std::this_thread::sleep_for(kUpdatedPause);
    first = SingleInstance();
  }
  if (!first) {
    MessageBox(Tr(nullptr, "win.startFail") + first.error().Message(), false, true);
    return 1;
  }
  if (!*first) {
    if (auto w = WakeFirst(); !w) Log(w.error().Message());
    return 0;
  }

  auto prefs = LoadPrefs(root / "desktop.json");
  if (opts->uninstall) {
    MessageBox("--uninstall is not available in this build", false, true);
    return 1;
  }

  MainLoop loop;
  std::unique_ptr<App> app;
  const guint sigs[] = {g_unix_signal_add(SIGTERM, OnSignal, &app), g_unix_signal_add(SIGINT, OnSignal, &app),
                        g_unix_signal_add(SIGHUP, OnSignal, &app)};
  GLibScheduler window_timers(loop.context());
  ThreadScheduler bridge_timers;
  NativeOf native;
  std::unique_ptr<Bridge> bridge;
  std::atomic<WebView*> view_ptr{nullptr};

  WebViewOptions wo;
  wo.browser = browser;
  wo.data_root = root.string();
  wo.version = kVersion;
  const std::string window_class = "Zelvo" + rootTag();
  wo.window_class = window_class;
  wo.on_message = [&](std::string text) {
    // The bridge exists before the page is loaded.
    loop.Do([&, text = std::move(text)] {
      if (bridge) bridge->core().Handle(text);
    });
  };
  // The window was closed or the browser died: the program ends (there is
  // no tray to bring it back from yet).
  App* app_ptr = nullptr;
  wo.on_broken = [&](std::string reason) {
    LogAs("window", reason);
    loop.Do([&] {
      if (app_ptr) app_ptr->Quit();
    });
  };
  auto view = WebView::Start(std::move(wo));
  if (!view) {
    MessageBox(Tr(prefs.get(), "win.startFail") + view.error().Message(), false, true);
    return 1;
  }
  view_ptr = view->get();
  DevToolsWindow window(**view, window_class);
  ViewPage page(**view);
  const pic::Image icon = ProgramIcon();
  auto icon_path = WriteToastIcon(icon, root);
  if (!icon_path) LogAs("icon", icon_path.error().Message());
  DesktopNotifications notes(loop, AppId(), icon_path ? icon_path->string() : "", [&](std::string arg) {
    if (app) app->Activate(std::move(arg));
  });
  AppOptions ao;
  ao.hidden = opts->tray;
  ao.prefs = prefs.get();
  ao.tr = [p = prefs.get()](std::string_view key) { return Tr(p, key); };
  ao.on_lock = [&] {
    if (bridge) bridge->LockNow();
  };
  ao.on_activate = [&](std::string_view arg) {
    if (bridge) bridge->Activate(arg);
  };
  // The tray needs GTK, which needs a display.
  std::unique_ptr<IndicatorTray> tray;
  if (gtk_init_check(nullptr, nullptr)) {
    TrayMenu menu{[&] { app->Show(); }, [&] { app->MenuLock(); }, [&] { app->MenuUpdate(); }, [&] { app->Quit(); }};
    tray = std::make_unique<IndicatorTray>(loop, AppId(), icon, root, std::move(menu));
  }
  app = std::make_unique<App>(loop, window_timers, window, page, &notes, tray.get(), std::move(ao));
  app_ptr = app.get();

  auto session = std::make_shared<NoSession>();
  bridge = NewBridge([session] { return session; }, [&](std::string text) { (*view)->Post(text); }, native,
                     prefs.get(), nullptr, bridge_timers);
  native.Set(app.get());

  // A lock, suspend or log-off of the desktop session locks the account
  // unless the auto-lock is off.
  SessionWatch session_watch([&](SessionEvent e) {
    if (app) app->Logic().Session(e);
  });

  auto wake = WakeListener::Start([&](const std::string&) { loop.Do([&] { app->Show(); }); });
  if (!wake) Log(wake.error().Message());

  if (auto place = RestoredPlace(prefs->Snap().Win, OnScreen)) {
    (void)window.Place(*place);
  }
  (*view)->Navigate((*view)->StartAddress());
  app->Start();
  loop.Run();

  // The loop is over: nothing reaches the window any more. The bridge goes
  // first (it waits for its calls), then the window side, then the browser.
  for (guint s : sigs) g_source_remove(s);
  if (wake) wake->reset();
  native.Set(nullptr);
  bridge.reset();
  app_ptr = nullptr;
  app.reset();
  tray.reset();
  view->reset();
  ReleaseInstance();
  return 0;
}

}  // namespace
}  // namespace zelvo::app

int main(int argc, char** argv) { return zelvo::app::Run(argc, argv); }
