/*
 * Ties the window rules in logic_ to the window, page, toasts and tray. Methods that show, hide or
 * close the window call logic_ and then publish, which copies its flags into atomics that other
 * threads read. Calls from elsewhere queue their window work through Do, so it runs in order on
 * the loop. NativeOf forwards the same operations to a window set later.
 */
#include "desktop/app.h"

#include <utility>

namespace zelvo::desktop {

App::App(WorkLoop& loop, Scheduler& timers, AppWindow& window, PagePort& page, ToastShower* toasts,
         TrayView* tray, AppOptions options)
    : loop_(loop),
      window_(window),
      page_(page),
      o_(std::move(options)),
      logic_(window, timers, o_.prefs,
             WindowHooks{
                 [this] {
                   if (o_.on_lock) o_.on_lock();
                 },
                 [this] {
                   // The hook tests tray_ when it runs: tray_ is made after logic_ and stays null
                   // without a tray system.
                   if (tray_) tray_->SetDot(false);
                 },
                 [this] { offer({ToastKind::Background, true, {}}); },
             }) {
  if (toasts) toaster_ = std::make_unique<Toaster>(*toasts, o_.tr);
  if (tray) tray_ = std::make_unique<TrayState>(*tray, o_.tr);
}

App::~App() {
  if (quit_thread_.joinable()) quit_thread_.join();
  if (update_thread_.joinable()) update_thread_.join();
}

void App::publish() {
  shown_.store(logic_.Shown());
  visible_.store(logic_.Visible());
}

void App::Start() {
  if (o_.hidden) {
    logic_.StartHidden();
  } else {
    logic_.Show();
  }
  publish();
}

void App::Post(std::string text) {
  Do([this, text = std::move(text)] { page_.Post(text); });
}

void App::Reload() {
  Do([this] { page_.Reload(); });
}

void App::SetUpdate(bool on) {
  if (tray_) tray_->SetUpdate(on);
}

void App::LangChanged() {
  if (tray_) tray_->Relabel();
}

void App::SetAutoLock(int64_t mode) {
  Do([this, mode] { logic_.SetAutoLock(mode); });
}

void App::Show() {
  logic_.Show();
  publish();
}

void App::Hide() {
  logic_.Hide();
  publish();
}

void App::Close() {
  logic_.Close();
  publish();
}

void App::WindowGone() {
  logic_.Gone();
  publish();
}

void App::Quit() {
  // The exchange lets one caller through, so quit_thread_ is assigned once. on_quit runs off the
  // loop, which can still serve queued work meanwhile; stopping the loop comes last, after the
  // rules and the tray have been told.
  if (quitting_.exchange(true)) return;
  quit_thread_ = std::jthread([this] {
    if (o_.on_quit) o_.on_quit();
    Do([this] {
      logic_.Quitting();
      publish();
      if (tray_) tray_->Quit();
      loop_.Stop();
    });
  });
}

void App::MenuUpdate() {
  if (!o_.on_update || update_thread_.joinable()) return;
  update_thread_ = std::jthread([this] { o_.on_update(); });
}

void App::Activate(std::string argument) {
  // "ring:7:decline" reaches on_activate but leaves the window as it is; "ring:7:answer" does
  // both, and an argument without the prefix only shows the window.
  if (argument.starts_with("ring:") && o_.on_activate) o_.on_activate(argument);
  if (argument.ends_with(":decline")) return;
  Do([this] { Show(); });
}

void App::offer(const ToastReq& req) {
  // A full queue drops the toast: a caller never waits for the desktop.
  if (toaster_) (void)toaster_->Offer(req);
}

void App::Dot(bool on) {
  if (tray_) tray_->SetDot(on);
}

void App::InCall(bool on) {
  logic_.SetInCall(on);
  Do([this, on] {
    window_.HoldOpen(on);
    if (!on) return;
    // A starting call undoes the topmost state that Ring set.
    window_.Topmost(false);
    if (!logic_.Shown()) Show();
  });
}

void App::Locked(bool on) {
  if (tray_) tray_->SetLocked(on);
}

void App::Notify(bool quiet) { offer({ToastKind::Message, quiet, {}}); }

void App::Ring(bool on, const RingCall& call) {
  if (!on) {
    Do([this] { window_.Topmost(false); });
    offer({ToastKind::Clear, false, {}});
    return;
  }
  // Visible() is read before the Show queued below can run, so a call reaching a hidden window
  // still gets its toast.
  if (!Visible()) offer({ToastKind::Ringing, false, call});
  Do([this] {
    Show();
    window_.Topmost(true);
    window_.Flash();
  });
}

void NativeOf::Dot(bool on) {
  // One load serves both the test and the call. An operation arriving before Set is dropped, not
  // replayed later.
  if (auto* w = window_.load()) w->Dot(on);
}
void NativeOf::InCall(bool on) {
  if (auto* w = window_.load()) w->InCall(on);
}
void NativeOf::Locked(bool on) {
  if (auto* w = window_.load()) w->Locked(on);
}
void NativeOf::Notify(bool quiet) {
  if (auto* w = window_.load()) w->Notify(quiet);
}
void NativeOf::Ring(bool on, const RingCall& call) {
  if (auto* w = window_.load()) w->Ring(on, call);
}
bool NativeOf::Visible() {
  auto* w = window_.load();
  return w && w->Visible();
}

}  // namespace zelvo::desktop
