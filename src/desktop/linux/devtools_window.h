// The main window as the browser's own app window, driven over the
// DevTools pipe: raise, minimise and read its rectangle through the
// Browser domain. Hiding minimises the window: the browser's window cannot
// be unmapped through the protocol.
#pragma once

#include <optional>

#include "base/error.h"
#include "desktop/app.h"
#include "desktop/linux/webview.h"

namespace zelvo::desktop {

class DevToolsWindow final : public AppWindow {
 public:
  // `view` must outlive the window.
  explicit DevToolsWindow(WebView& view) : view_(view) {}

  void Raise() override;
  void Unmap() override { Minimise(); }
  void Minimise() override;
  std::optional<WinRect> Bounds() override;
  // The window manager's hints are out of the protocol's reach: raising
  // is what the browser offers for both.
  void Topmost(bool on) override;
  void Flash() override;

  // Moves and sizes the window.
  Status Place(const WinRect& r);

 private:
  Result<int64_t> windowId();
  Status setBounds(std::string_view bounds);

  WebView& view_;
};

}  // namespace zelvo::desktop
