#include "desktop/linux/devtools_window.h"

#include <chrono>
#include <string>
#include <thread>

#include "base/log.h"

namespace zelvo::desktop {
namespace {

// How long hiding waits for the browser's window to appear: 50 × 20 ms.
constexpr int kWindowTries = 50;
constexpr std::chrono::milliseconds kWindowPause{20};

const json::Value* Field(const json::Value& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  for (const auto& m : v.as_object()) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

std::optional<int64_t> IntField(const json::Value& v, std::string_view name) {
  const json::Value* f = Field(v, name);
  if (!f) return std::nullopt;
  if (f->is_int()) return f->as_int();
  if (f->is_uint()) return static_cast<int64_t>(f->as_uint());
  return std::nullopt;
}

void LogFailure(std::string_view what, const Status& s) {
  if (!s) LogAs(std::string("window: ") + std::string(what), s.error().Message());
}

}  // namespace

Result<int64_t> DevToolsWindow::windowId() {
  auto r = view_.Command("Browser.getWindowForTarget", "{}");
  if (!r) return Fail(r.error());
  auto id = IntField(*r, "windowId");
  if (!id) return Fail(Error::New("Browser.getWindowForTarget: no windowId"));
  return *id;
}

Status DevToolsWindow::setBounds(std::string_view bounds) {
  auto id = windowId();
  if (!id) return Fail(id.error());
  auto r = view_.Command("Browser.setWindowBounds",
                         "{\"windowId\":" + std::to_string(*id) + ",\"bounds\":" + std::string(bounds) + "}");
  if (!r) return Fail(r.error());
  return {};
}

void DevToolsWindow::Unmap() {
  // At a hidden start the browser may not have made its window yet; a
  // minimised window it maps later would stay on the screen, so it is
  // waited for a moment before minimising is the fallback.
  for (int i = 0; x11_ && i < kWindowTries; ++i) {
    if (x11_->Withdraw() > 0) {
      withdrawn_ = true;
      return;
    }
    std::this_thread::sleep_for(kWindowPause);
  }
  Minimise();
}

void DevToolsWindow::Raise() {
  // The user closed the window for good: a new one shows the same session.
  if (!view_.HasWindow()) {
    withdrawn_ = false;
    if (Status s = view_.OpenWindow(); !s) {
      LogAs("window: open", s.error().Message());
      return;
    }
  }
  if (withdrawn_ && x11_) x11_->MapRaised();
  withdrawn_ = false;
  // A minimised window must be made normal before it takes a place.
  LogFailure("raise", setBounds(R"({"windowState":"normal"})"));
  auto r = view_.Command("Page.bringToFront", "{}");
  if (!r) LogAs("window: front", r.error().Message());
}

// A window the user closed (the program in the tray) is a normal state:
// it has no place, and minimising or flashing it has nothing to do.
void DevToolsWindow::Minimise() {
  if (!view_.HasWindow()) return;
  LogFailure("minimise", setBounds(R"({"windowState":"minimized"})"));
}

std::optional<WinRect> DevToolsWindow::Bounds() {
  if (!view_.HasWindow()) return std::nullopt;
  auto r = view_.Command("Browser.getWindowForTarget", "{}");
  if (!r) return std::nullopt;
  const json::Value* b = Field(*r, "bounds");
  if (!b) return std::nullopt;
  auto l = IntField(*b, "left"), t = IntField(*b, "top"), w = IntField(*b, "width"), h = IntField(*b, "height");
  if (!l || !t || !w || !h) return std::nullopt;
  return WinRect{*l, *t, *w, *h};
}

Status DevToolsWindow::Place(const WinRect& p) {
  using std::to_string;
  return setBounds("{\"left\":" + to_string(p.Left) + ",\"top\":" + to_string(p.Top) + ",\"width\":" +
                   to_string(p.Width) + ",\"height\":" + to_string(p.Height) + "}");
}

void DevToolsWindow::Topmost(bool on) {
  if (on) Raise();
}

void DevToolsWindow::Flash() {
  if (!view_.HasWindow()) return;
  auto r = view_.Command("Page.bringToFront", "{}");
  if (!r) LogAs("window: flash", r.error().Message());
}

}  // namespace zelvo::desktop
