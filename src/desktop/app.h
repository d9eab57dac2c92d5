// The window host: the program's one main window with its rules
// (WindowLogic), its toaster and tray, and the page it shows; its work runs
// on the main loop. Other threads reach it only through Do, Post, Quit and
// the Native operations. The window system, the page and the notification
// and tray systems come in as interfaces, so the program wires the real
// ones and tests wire recorders.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "desktop/native.h"
#include "desktop/prefs.h"
#include "base/scheduler.h"
#include "desktop/toaster.h"
#include "desktop/tray_state.h"
#include "desktop/window_logic.h"
#include "desktop/work_loop.h"

namespace zelvo::desktop {

// The page inside the window.
class PagePort {
 public:
  virtual ~PagePort() = default;
  // Posts one text to the page. Safe for concurrent use.
  virtual void Post(std::string_view text) = 0;
  // Loads the start address again.
  virtual void Reload() = 0;
};

// A window host that can also keep the window above others and ask for
// attention.
class AppWindow : public WindowHost {
 public:
  virtual void Topmost(bool on) = 0;
  virtual void Flash() = 0;
  // Keeps the window from being closed (a call runs in it), where the
  // window system lets the program refuse a close; a refused close comes
  // back as App::Close.
  virtual void HoldOpen(bool on) = 0;
};

struct AppOptions {
  bool hidden = false;  // start in the tray
  Prefs* prefs = nullptr;
  Translate tr;
  // The auto-lock fired or the desktop session locked (the bridge's LockNow).
  std::function<void()> on_lock;
  // A toast's "ring:N:..." argument (the bridge's Activate).
  std::function<void(std::string_view)> on_activate;
  // Run once, on a thread of its own, when quitting begins; the loop ends
  // after it returns.
  std::function<void()> on_quit;
  // The tray's update item.
  std::function<void()> on_update;
};

class App final : public Native {
 public:
  // Everything passed by reference must outlive the App; `toasts` and
  // `tray` may be null (no notification or tray system).
  App(WorkLoop& loop, Scheduler& timers, AppWindow& window, PagePort& page, ToastShower* toasts, TrayView* tray,
      AppOptions options);
  // Waits for the quit thread.
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Window thread: shows the window or starts hidden.
  void Start();

  void Do(std::function<void()> fn) { loop_.Do(std::move(fn)); }
  void Post(std::string text);
  void Reload();
  bool Shown() const { return shown_.load(); }
  void SetUpdate(bool on);
  void LangChanged();
  void SetAutoLock(int64_t mode);
  // Window thread.
  void Show();
  void Hide();
  // The user asked to close the window and it stayed (WindowLogic::Close).
  void Close();
  // The window was closed for good (WindowLogic::Gone).
  void WindowGone();
  void Topmost(bool on) { window_.Topmost(on); }
  void Flash() { window_.Flash(); }
  // Any thread; the first call wins.
  void Quit();
  bool Quitting() const { return quitting_.load(); }

  // A toast was clicked (any thread): "ring:..." goes to on_activate;
  // everything but a decline shows the window.
  void Activate(std::string argument);
  // Window-system events (window thread).
  WindowLogic& Logic() { return logic_; }
  // The tray menu (window thread).
  void MenuOpen() { Show(); }
  void MenuLock() { logic_.LockNow(); }
  void MenuUpdate();
  void MenuQuit() { Quit(); }

  // Native, from any thread.
  void Dot(bool on) override;
  void InCall(bool on) override;
  void Locked(bool on) override;
  void Notify(bool quiet) override;
  void Ring(bool on, const RingCall& call) override;
  bool Visible() override { return visible_.load(); }

 private:
  void publish();  // window thread: copies the rules' flags for other threads
  void offer(const ToastReq& req);

  WorkLoop& loop_;
  AppWindow& window_;
  PagePort& page_;
  AppOptions o_;
  WindowLogic logic_;
  std::unique_ptr<Toaster> toaster_;
  std::unique_ptr<TrayState> tray_;
  std::atomic<bool> shown_{false};
  std::atomic<bool> visible_{false};
  std::atomic<bool> quitting_{false};
  std::jthread quit_thread_;
  std::jthread update_thread_;
};

// The program's Native before and after the window: each operation goes
// to the window once it is set, and does nothing before (Visible false).
class NativeOf final : public Native {
 public:
  // Set once, from any thread.
  void Set(Native* window) { window_.store(window); }
  void Dot(bool on) override;
  void InCall(bool on) override;
  void Locked(bool on) override;
  void Notify(bool quiet) override;
  void Ring(bool on, const RingCall& call) override;
  bool Visible() override;

 private:
  std::atomic<Native*> window_{nullptr};
};

}  // namespace zelvo::desktop
