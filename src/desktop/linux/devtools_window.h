// The main window as the browser's own app window, driven over the
// DevTools pipe: raise, minimise and read its rectangle through the
// Browser domain. Raising a window the user closed opens a new one; the
// other operations find nothing to do on a closed window (the program in
// the tray), which is no error. Hiding takes the window off the screen on
// X11 (found by its class); elsewhere it minimises, as the protocol cannot
// unmap it.
#pragma once

#include <optional>

#include "base/error.h"
#include "desktop/app.h"
#include "desktop/linux/webview.h"
#include "desktop/linux/x11_windows.h"

namespace zelvo::desktop {

class DevToolsWindow final : public AppWindow {
 public:
  // `view` must outlive the window; `window_class` is the class the
  // browser was started with.
  DevToolsWindow(WebView& view, const std::string& window_class)
      : view_(view), x11_(X11Windows::Open(window_class)) {}

  void Raise() override;
  void Unmap() override;
  void Minimise() override;
  std::optional<WinRect> Bounds() override;
  // The window manager's hints are out of the protocol's reach: raising
  // is what the browser offers for both.
  void Topmost(bool on) override;
  void Flash() override;
  // Refused closes reach the web view's on_close_refused.
  void HoldOpen(bool on) override { view_.HoldWindow(on); }

  // Moves and sizes the window.
  Status Place(const WinRect& r);

 private:
  Result<int64_t> windowId();
  Status setBounds(std::string_view bounds);

  WebView& view_;
  std::unique_ptr<X11Windows> x11_;
  bool withdrawn_ = false;
};

}  // namespace zelvo::desktop
