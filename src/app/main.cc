// zelvo: the desktop program. One process per data root owns the root,
// runs the account session behind the page bridge, shows the pages in the
// browser's app window and runs its window work on the GLib main loop of
// this thread.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/core_dumps.h"
#include "app/message_box.h"
#include "app/monitors.h"
#include "app/program_icon.h"
#include "app/account_host.h"
#include "app/install_steps.h"
#include "app/relay_config.h"
#include "app/start_options.h"
#include "app/test_hooks.h"
#include "app/uninstall.h"
#include "base/log.h"
#include "desktop/app.h"
#include "desktop/app_desk_window.h"
#include "desktop/desk_ops.h"
#include "desktop/keys/root_key_chip.h"
#include "desktop/bridge.h"
#include "desktop/linux/data_root.h"
#include "desktop/linux/desktop_entry.h"
#include "desktop/linux/install.h"
#include "desktop/linux/program_swap.h"
#include "desktop/keys/mono_clock.h"
#include "desktop/linux/devtools_window.h"
#include "desktop/linux/download_folder.h"
#include "desktop/linux/key_platform.h"
#include "desktop/linux/main_loop.h"
#include "desktop/linux/notifications.h"
#include "desktop/linux/open_url.h"
#include "desktop/linux/session_watch.h"
#include "desktop/linux/single_instance.h"
#include "desktop/linux/tray_indicator.h"
#include "desktop/linux/webview.h"
#include "desktop/linux/x11_moves.h"
#include "desktop/prefs.h"
#include "desktop/update_record.h"
#include "desktop/update_runner.h"
#include "desktop/updater.h"
#include "desktop/version.h"
#include "engine/lock/lock.h"
#include "i18n/render.h"
#include "pagebridge/dispatcher.h"
#include "store/relay_client.h"
#include "webhost/calls_hub.h"

namespace zelvo::app {
namespace {

using namespace zelvo::desktop;

// An `updated` start waits this long for the old process to let go.
constexpr int kUpdatedTries = 41;
constexpr std::chrono::milliseconds kUpdatedPause{250};

std::string Tr(const Prefs* prefs, std::string_view key) {
  return i18n::Render(ProgramLang(prefs), i18n::Text{std::string(key), {}, {}});
}

// The duress PIN's Argon2id costs on the desktop: 3 passes, 256 MiB, 4
// lanes.
constexpr engine::PinCost kDuressCost{3, 262'144, 4};

// The relay settings of the engines: the built-in relay unless a test
// build's hooks name another. A test build's hooks also allow the local
// relay (loopback, a private root) the engines otherwise refuse.
engine::EngineOptions EngineSettings(const TestHooks& hooks, const std::string& base) {
  engine::EngineOptions e;
  e.relay.test_mode = hooks.active;
  e.relay.trust.roots_pem = hooks.relayRootPem.empty() ? std::string(BuiltInRelayRoot()) : hooks.relayRootPem;
  e.hosts.Default = AuthorityOf(base);
  return e;
}

class ViewPage final : public PagePort {
 public:
  explicit ViewPage(WebView& v) : v_(v) {}
  void Post(std::string_view text) override { v_.Post(text); }
  void Reload() override { v_.Navigate(v_.StartAddress()); }

 private:
  WebView& v_;
};

// This program file, as the system started it.
std::filesystem::path ThisProgram() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self;
}

// The install steps on this machine.
InstallOps MachineInstall(const std::filesystem::path& root) {
  InstallOps o;
  o.recover = [root] { (void)Recover(root); };
  o.install = [] { return Install(ThisProgram(), kVersion, kBuild); };
  o.setAutostart = SetAutostart;
  o.isThisProgram = [](const std::filesystem::path& installed) {
    return CleanPath(std::filesystem::absolute(ThisProgram()).string()) ==
           CleanPath(std::filesystem::absolute(installed).string());
  };
  o.releaseInstance = ReleaseInstance;
  o.takeInstance = []() -> Status {
    Result<bool> held = SingleInstance();
    if (!held) return Fail(held.error());
    if (!*held) return Fail(Error::New("another instance holds the lock"));
    return {};
  };
  o.startInstalled = [root](const std::vector<std::string>& args) { return Relaunch(root, args); };
  o.finishUpdate = [root] { return FinishUpdate(root); };
  o.log = [](const std::string& line) { LogAs("install", line); };
  return o;
}

// Caught from the start; served once the loop runs, when the window exists.
gboolean OnSignal(gpointer app) {
  if (auto& a = *static_cast<std::unique_ptr<App>*>(app)) a->Quit();
  return G_SOURCE_CONTINUE;
}

int Run(int argc, char** argv) {
  // Before anything secret is in memory.
  const Status no_dumps = ForbidCoreDumps();
  auto opts = ParseStartOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!opts) {
    std::fprintf(stderr, "zelvo: %s\n", opts.error().Message().c_str());
    return 2;
  }
  auto hooks = ReadTestHooks();
  // The program a person starts writes no log; a test build writes it when
  // its hooks ask (the tests and the local run).
  if (!hooks || !hooks->log) SetLogSink(nullptr);
  if (!no_dumps) Log(no_dumps.error().Message());
  if (!hooks) {
    MessageBox(Tr(nullptr, "win.startFail") + hooks.error().Message(), false, true);
    return 1;
  }
  RecordHookMessageBoxes(*hooks);
  const auto root = Root();
  if (opts->uninstall) return RunUninstall(root);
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
    if (MessageBox(Tr(stored.get(), "win.noWebView"), /*yes_no=*/true, /*error=*/false)) {
      if (Status s = OpenURL(ZELVO_BROWSER_DOWNLOAD, "zelvo.invalid"); !s) Log(s.error().Message());
    }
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
  const std::string relay_base = hooks->relayBase.empty() ? std::string(BuiltInRelayBase()) : hooks->relayBase;

  // Installing: this program file becomes the data root's "zelvo" with its
  // desktop entries, and another copy hands over to it. Nothing with
  // --portable; in test mode only when a test build's hooks ask, so a test
  // instance runs the file it was given.
  const bool installing = !opts->portable && (!TestMode() || hooks->install);
  const InstallOutcome installed =
      installing ? RunInstallSteps(MachineInstall(root), {false, opts->updated, prefs->Snap().Autostart, opts->tray})
                 : InstallOutcome::kRunWithoutUpdates;
  if (installed == InstallOutcome::kEnd) return 0;

  // The installed copy updates itself from the relay's signed releases.
  std::unique_ptr<store::Client> update_client;
  Updater updater;
  ThreadScheduler update_timers;
  std::atomic<App*> app_for_updates{nullptr};
  std::atomic<Bridge*> bridge_for_updates{nullptr};
  std::function<bool()> sealed_for_updates;
  std::unique_ptr<UpdateRunner> updates;
  if (installed == InstallOutcome::kRunInstalled) {
    update_client =
        std::make_unique<store::Client>(store::NewClient(relay_base, EngineSettings(*hooks, relay_base).relay));
    updater.Base = relay_base;
    while (updater.Base.ends_with('/')) updater.Base.pop_back();
    updater.Cur = kBuild;
    updater.Pub = BuiltInUpdateKey();
    updater.Dir = root / "update";
    updater.Get = [c = update_client.get()](std::stop_token stop, std::string_view address) {
      return c->Download(stop, address);
    };
    updater.prefs = prefs.get();
    UpdateHooks uh;
    uh.windowExists = [&] { return app_for_updates.load() != nullptr; };
    uh.shown = [&] {
      App* a = app_for_updates.load();
      return a != nullptr && a->Shown();
    };
    uh.locked = [&] {
      Bridge* b = bridge_for_updates.load();
      return b != nullptr && b->Locked();
    };
    uh.inCall = [&] {
      Bridge* b = bridge_for_updates.load();
      return b != nullptr && b->InCall();
    };
    uh.sealed = [&] { return sealed_for_updates && sealed_for_updates(); };
    uh.setTrayItem = [&](bool on) {
      if (App* a = app_for_updates.load()) a->SetUpdate(on);
    };
    uh.quit = [&] {
      if (App* a = app_for_updates.load()) a->Quit();
    };
    // Message boxes belong to the window thread.
    uh.warnInCall = [&] {
      if (App* a = app_for_updates.load()) a->Do([&] { MessageBox(Tr(prefs.get(), "win.updateInCall"), false, false); });
    };
    uh.releaseInstance = ReleaseInstance;
    uh.takeInstance = [] { (void)SingleInstance(); };
    uh.apply = [](const std::filesystem::path& r, const std::filesystem::path& f) { return Apply(r, f); };
    uh.revert = [](const std::filesystem::path& r) { return Revert(r); };
    uh.relaunch = Relaunch;
    updates = std::make_unique<UpdateRunner>(updater, root, std::move(uh), update_timers);
    // A waiting update starts instead of this version.
    if (updates->applyPending(opts->tray)) return 0;
  }

  MainLoop loop;
  std::unique_ptr<App> app;
  // A second start may come while this one is still starting: its wake is
  // served once the loop runs, when the window exists.
  auto wake = WakeListener::Start([&](const std::string&) {
    loop.Do([&] {
      if (app) app->Show();
    });
  });
  if (!wake) Log(wake.error().Message());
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
  wo.media_host = AuthorityOf(relay_base);
  wo.extra_switches = HookSwitches(*hooks);
  if (auto downloads = DownloadFolder()) wo.download_dir = downloads->string();
  const std::string window_class = "Zelvo" + rootTag();
  wo.window_class = window_class;
  wo.on_message = [&](std::string text) {
    // The bridge exists before the page is loaded.
    loop.Do([&, text = std::move(text)] {
      if (bridge) bridge->core().Handle(text);
    });
  };
  // The page or the browser failed: served on the window thread once the
  // program is built (on_page_broken below).
  App* app_ptr = nullptr;
  std::atomic<Bridge*> bridge_ptr{nullptr};
  std::function<void()> on_page_broken;
  wo.on_broken = [&](std::string reason) {
    LogAs("window", reason);
    loop.Do([&] {
      if (on_page_broken) on_page_broken();
    });
  };
  // The user closed the window: the program goes on in the tray, the
  // session with it; showing the window again opens a new one.
  wo.on_window_closed = [&] {
    loop.Do([&] {
      if (app_ptr) app_ptr->WindowGone();
    });
  };
  // Closing the window was refused while a call runs in it: it minimises.
  wo.on_close_refused = [&] {
    loop.Do([&] {
      if (app_ptr) app_ptr->Close();
    });
  };
  auto view = WebView::Start(std::move(wo));
  if (!view) {
    MessageBox(Tr(prefs.get(), "win.startFail") + view.error().Message(), false, true);
    return 1;
  }
  view_ptr = view->get();
  // What an earlier run's pages stored does not outlive it.
  if (Status s = (*view)->ClearStorage(); !s) LogAs("window", s.error().Message());
  if (hooks->devtools) {
    if (Status s = PublishDevToolsPort(root / "wv2", root); !s) LogAs("test hooks", s.error().Message());
  }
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

  // The account session: engines run on the boot clock for PIN pauses and
  // with the desktop's duress costs.
  keys::InstallMonoClock();
  engine::SetDuressCost(kDuressCost);
  AccountHostOptions host_options;
  host_options.root = root;
  const keys::KekPlatform kek = LinuxKekPlatform(root, HookTpm(*hooks));
  host_options.kek = kek;
  host_options.relayBase = relay_base;
  host_options.engine = EngineSettings(*hooks, relay_base);
  host_options.hub = webhost::CallsHub();
  // After an erase (wipe, unlink, duress) the desktop settings go back to
  // their defaults but for language and theme, and the pages' storage and
  // the browser's crash dumps go.
  host_options.onWiped = [&] {
    if (Status s = prefs->ResetAfterWipe(); !s) LogAs("prefs", s.error().Message());
    if (Status s = (*view)->ClearStorage(); !s) LogAs("window", s.error().Message());
    if (Status s = (*view)->ClearCrashDumps(); !s) LogAs("window", s.error().Message());
  };
  host_options.emit = [&](std::string_view event, const json::RawJson& data) {
    if (Bridge* b = bridge_ptr.load()) b->Emit(event, data);
  };
  if (hooks->active) {
    host_options.onLinkCode = [&root](std::string_view address) {
      if (Status s = WriteDevLink(root, address); !s) LogAs("test hooks", s.error().Message());
    };
  }
  AccountHost host(std::move(host_options));
  // Quitting locks the session through its own method and detaches its
  // store before the window goes.
  ao.on_quit = [&] { host.Quit(); };
  if (updates) ao.on_update = [&] { updates->restartUpdate(); };
  sealed_for_updates = [&] {
    std::shared_ptr<webhost::Guest> g = host.Current();
    return g != nullptr && g->Sealed();
  };
  // The tray needs GTK, which needs a display.
  std::unique_ptr<IndicatorTray> tray;
  if (gtk_init_check(nullptr, nullptr)) {
    TrayMenu menu{[&] { app->Show(); }, [&] { app->MenuLock(); }, [&] { app->MenuUpdate(); }, [&] { app->Quit(); }};
    tray = std::make_unique<IndicatorTray>(loop, AppId(), icon, root, std::move(menu));
  }
  app = std::make_unique<App>(loop, window_timers, window, page, &notes, tray.get(), std::move(ao));
  app_ptr = app.get();

  // The desktop's own page calls (desk.*): settings, the key chip, updates,
  // uninstalling, wiping and starting the session over.
  AppDeskWindow desk_window(*app);
  keys::RootKeyChip key_chip(kek, root, host.Keeper(), SystemClock::Instance());
  DeskDeps desk_deps;
  desk_deps.prefs = prefs.get();
  desk_deps.portable = opts->portable;
  desk_deps.chip = &key_chip;
  desk_deps.window = &desk_window;
  desk_deps.sessions = &host;
  desk_deps.updates = updates.get();
  desk_deps.inCall = [&] {
    Bridge* b = bridge_ptr.load();
    return b != nullptr && b->InCall();
  };
  desk_deps.wipeStore = [&] { return host.WipeStore(); };
  desk_deps.setAutostart = SetAutostart;
  desk_deps.removeEntries = Uninstall;
  desk_deps.root = root;
  DeskOps desk(std::move(desk_deps));
  desk.SetCurrent(host.NewSession());

  bridge = NewBridge([&] { return host.Dispatcher(); }, [&](std::string text) { (*view)->Post(text); }, native,
                     prefs.get(), &desk, bridge_timers);
  // A lock the page did not confirm was forced: what the page stored goes
  // and the page starts again.
  bridge->OnForceLock([&] {
    if (Status s = (*view)->ClearStorage(); !s) LogAs("window", s.error().Message());
    loop.Do([&] { page.Reload(); });
  });
  bridge_ptr = bridge.get();
  native.Set(app.get());
  // The window opens at its stored place (kept while it runs).
  const auto place_window = [&] {
    if (auto place = RestoredPlace(prefs->Snap().Win, OnScreen)) (void)window.Place(*place);
  };
  // A failed page locks the session; the program and its tray go on. A
  // crashed page process comes back on the lock screen (the lock guard
  // reloads it; so do we when the session was locked already). A browser
  // that went away is started once more, the session locked first, so its
  // window opens on the lock screen, where the old one was and as it was
  // (shown, minimised or in the tray); only when that fails does the program
  // end.
  on_page_broken = [&] {
    bridge->LockNow();
    if ((*view)->Running()) {
      if (bridge->Locked()) page.Reload();
      return;
    }
    host.Lock();
    Log("WebView2: браузер закрылся и запускается заново");
    if (Status s = (*view)->Restart(); !s) {
      Log("WebView2: внутренняя ошибка, программа завершается: " + s.error().Message());
      app->Quit();
      return;
    }
    place_window();
    app->Logic().Reopened();
    if (hooks->devtools) {
      if (Status s = PublishDevToolsPort(root / "wv2", root); !s) LogAs("test hooks", s.error().Message());
    }
  };
  bridge_for_updates = bridge.get();
  app_for_updates = app.get();

  // A lock, suspend or log-off of the desktop session locks the account
  // unless the auto-lock is off.
  SessionWatch session_watch([&](SessionEvent e) {
    if (app) app->Logic().Session(e);
  });
  // The stored place follows the window while it runs (X11 only).
  auto moves = X11Moves::Start(window_class, loop.context(), window_timers, [&] {
    if (app) app->Logic().MoveEnded();
  });

  place_window();
  (*view)->Navigate((*view)->StartAddress());
  app->Start();
  if (updates) updates->StartLoop();
  loop.Run();

  // The loop is over: nothing reaches the window any more. The session
  // closes first (its engine and calls hub, within a bound), then the bridge
  // (it waits for its calls), then the window side, then the browser.
  for (guint s : sigs) g_source_remove(s);
  if (wake) wake->reset();
  if (updates) updates->StopLoop();
  app_for_updates = nullptr;
  bridge_for_updates = nullptr;
  const bool closed = host.Close();
  bridge_ptr = nullptr;
  native.Set(nullptr);
  bridge.reset();
  app_ptr = nullptr;
  app.reset();
  tray.reset();
  view->reset();
  ReleaseInstance();
  // Uninstalled from the settings: the data root goes with the program in
  // it, now that the browser has let go of its profile there. Else a
  // restart for an update: the new version, or this one again.
  if (auto folder = desk.RemoveAfterExit()) {
    if (Status s = removeProgram(*folder); !s) LogAs("uninstall", s.error().Message());
  } else if (updates && updates->Restarting()) {
    updates->afterRestart(updates->RelaunchTray());
  }
  // A session that did not close in time cannot write any more (its store
  // is detached); the process ends without waiting for it.
  if (!closed) std::_Exit(0);
  return 0;
}

}  // namespace
}  // namespace zelvo::app

int main(int argc, char** argv) { return zelvo::app::Run(argc, argv); }
