// The real window: the browser's app window under X (run under
// `xvfb-run -a`), found by its class with xdotool, placed and minimised
// over DevTools, and photographed with ImageMagick's import.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include "base/atomic_file.h"
#include "base/log.h"
#include "desktop/linux/devtools_window.h"
#include "desktop/linux/main_loop.h"
#include "desktop/linux/webview.h"
#include "desktop/linux/x11_moves.h"
#include "pic/codec.h"
#include "wm_close.h"

namespace zelvo::desktop {
namespace {

// A page that fills the window with one colour and shows a button.
constexpr std::string_view kPage =
    "<!doctype html><html><body style='margin:0;background:#1e88e5'>"
    "<button id=link style='position:absolute;left:100px;top:100px;width:200px;height:60px;"
    "background:#e53935;border:0'>Link</button></body></html>";

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Polls `probe` until it is true or `limit` passes: the browser maps its
// window on its own time.
bool WaitUntil(const std::function<bool()>& probe, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (probe()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return probe();
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run -a)";
    root_ = std::filesystem::path(::testing::TempDir()) / ("window_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_);
    WebViewOptions o;
    o.data_root = root_.string();
    o.window_class = cls_;
    o.on_window_closed = [this] { ++closed_; };
    o.on_close_refused = [this] { ++refused_; };
    o.serve = [](std::string_view) {
      pagebridge::AssetAnswer a;
      a.status = 200;
      a.content_type = "text/html; charset=utf-8";
      a.body = std::string(kPage);
      return a;
    };
    auto v = WebView::Start(std::move(o));
    ASSERT_TRUE(v) << v.error().Message();
    view_ = std::move(*v);
    view_->Navigate(view_->StartAddress());
    window_ = std::make_unique<DevToolsWindow>(*view_, cls_);
  }
  void TearDown() override {
    window_.reset();
    view_.reset();
    std::filesystem::remove_all(root_);
  }
  std::string FindWindow() {
    std::string id;
    WaitUntil([&] {
      id = Shell("xdotool search --onlyvisible --class " + cls_ + " 2>/dev/null | head -n1");
      return !id.empty();
    });
    while (!id.empty() && (id.back() == '\n')) id.pop_back();
    return id;
  }

  static void AskToClose(const std::string& id) { ASSERT_TRUE(desktop::testing::AskWindowToClose(std::stoull(id))); }
  bool Visible() { return !Shell("xdotool search --onlyvisible --class " + cls_ + " 2>/dev/null").empty(); }

  std::atomic<int> closed_{0};
  std::atomic<int> refused_{0};
  std::string cls_ = "ZelvoWindowTest" + std::to_string(::getpid());
  std::filesystem::path root_;
  std::unique_ptr<WebView> view_;
  std::unique_ptr<DevToolsWindow> window_;
};

TEST_F(WindowTest, AppWindowOpensWithItsClassAndSizeAndShowsThePage) {
  const std::string id = FindWindow();
  ASSERT_FALSE(id.empty()) << "no window of class " << cls_;
  auto bounds = window_->Bounds();
  ASSERT_TRUE(bounds);
  EXPECT_EQ(bounds->Width, 1000);
  EXPECT_EQ(bounds->Height, 740);

  // What is on the screen: the page's colour and its button, not a blank.
  // The page may be painted in more than one frame, so both are awaited in
  // one screenshot.
  const auto shot = root_ / "shot.png";
  auto redSomewhere = [&](const pic::Image& img) {
    for (int y = bounds->Top; y < bounds->Top + bounds->Height && y < img.height; ++y) {
      for (int x = bounds->Left; x < bounds->Left + bounds->Width && x < img.width; ++x) {
        const uint8_t* p = img.At(x, y);
        if (p[0] == 0xe5 && p[1] == 0x39 && p[2] == 0x35) return true;
      }
    }
    return false;
  };
  bool background = false, red = false;
  WaitUntil([&] {
    Shell("import -window root " + shot.string() + " 2>/dev/null");
    auto bytes = ReadFile(shot);
    if (!bytes) return false;
    auto decoded = pic::DecodePNG(*bytes);
    if (!decoded) return false;
    const uint8_t* bg = decoded->At(bounds->Left + 500, bounds->Top + bounds->Height - 50);
    background = bg[0] == 0x1e && bg[1] == 0x88 && bg[2] == 0xe5;
    red = redSomewhere(*decoded);
    return background && red;
  });
  if (const char* keep = std::getenv("ZELVO_KEEP_SHOT")) std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
  EXPECT_TRUE(background) << "the page's background never showed";
  EXPECT_TRUE(red) << "the page's button never showed";
}

TEST_F(WindowTest, PlaceAndRaiseOverDevTools) {
  ASSERT_FALSE(FindWindow().empty());
  ASSERT_TRUE(window_->Place({40, 30, 800, 600}));
  auto b = window_->Bounds();
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (WinRect{40, 30, 800, 600}));
  // A bare X server has no window manager to iconify the window, so only
  // the way back is checked: raising leaves it normal at its place.
  window_->Minimise();
  window_->Raise();
  auto state = view_->Command("Browser.getWindowForTarget", "{}");
  ASSERT_TRUE(state);
  EXPECT_NE(json::Serialize(*state).find("\"windowState\":\"normal\""), std::string::npos);
  EXPECT_EQ(window_->Bounds(), (WinRect{40, 30, 800, 600}));
}

// What comes back is the window that was taken off, and nothing else of
// the class (the browser's group leader, a window it never shows, stays
// unseen).
TEST_F(WindowTest, HideTakesTheWindowOffTheScreenAndRaiseBringsItBack) {
  const std::string id = FindWindow();
  ASSERT_FALSE(id.empty());
  const auto on_screen = [&] { return Shell("xdotool search --onlyvisible --class " + cls_ + " 2>/dev/null"); };
  ASSERT_EQ(on_screen(), id + "\n");
  window_->Unmap();
  EXPECT_TRUE(WaitUntil([&] { return on_screen().empty(); })) << "still on the screen";
  window_->Raise();
  EXPECT_TRUE(WaitUntil([&] { return !on_screen().empty(); })) << "did not come back";
  EXPECT_EQ(on_screen(), id + "\n");
  // The page behind it went on: the browser still answers.
  EXPECT_TRUE(window_->Bounds());
}

// The user closes the window: the browser lives on without it and says
// so, and raising opens a new window with the page again.
TEST_F(WindowTest, ClosedWindowLeavesTheBrowserAndRaiseOpensANewOne) {
  const std::string id = FindWindow();
  ASSERT_FALSE(id.empty());
  AskToClose(id);
  ASSERT_TRUE(WaitUntil([&] { return closed_.load() == 1; })) << "the close was not told";
  EXPECT_TRUE(WaitUntil([&] { return !Visible(); }));
  EXPECT_FALSE(view_->HasWindow());
  EXPECT_EQ(refused_.load(), 0);
  // The browser still answers.
  EXPECT_TRUE(view_->Command("Browser.getVersion", "{}", /*to_browser=*/true));

  window_->Raise();
  EXPECT_TRUE(view_->HasWindow());
  const std::string again = FindWindow();
  ASSERT_FALSE(again.empty()) << "no new window";
  EXPECT_NE(again, id);
  // The new page is served and set up like the first: its button is there.
  ASSERT_TRUE(WaitUntil([&] {
    auto r = view_->Command("Runtime.evaluate", R"({"expression":"document.getElementById('link') !== null"})");
    return r && json::Serialize(*r).find("true") != std::string::npos;
  }));
  EXPECT_EQ(closed_.load(), 1);
}

// Moves and resizes of the window are heard, on the loop that listens,
// once the window has stayed put; so are those of a window the browser
// opens later.
TEST_F(WindowTest, MovesOfTheWindowsOfTheClassAreHeard) {
  GMainContext* ctx = g_main_context_new();
  std::atomic<int> ended{0};
  {
    GLibScheduler timers(ctx);
    std::unique_ptr<X11Moves> moves = X11Moves::Start(cls_, ctx, timers, [&] { ++ended; });
    ASSERT_TRUE(moves);
    // Runs what waits on the listening loop.
    const auto serve = [&] {
      while (g_main_context_iteration(ctx, FALSE)) {
      }
    };
    const auto served_until = [&](const std::function<bool()>& probe) {
      return WaitUntil([&] {
        serve();
        return probe();
      });
    };
    const std::string id = FindWindow();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(window_->Place({40, 30, 800, 600}));
    EXPECT_TRUE(served_until([&] { return ended.load() >= 1; })) << "the move was not heard";

    AskToClose(id);
    ASSERT_TRUE(WaitUntil([&] { return closed_.load() == 1; }));
    const int before = ended.load();
    window_->Raise();
    ASSERT_FALSE(FindWindow().empty()) << "no new window";
    // The loop hears of the new window (as the program's does while the
    // browser starts it) before it is moved.
    serve();
    ASSERT_TRUE(window_->Place({60, 50, 700, 500}));
    EXPECT_TRUE(served_until([&] { return ended.load() > before; })) << "the new window's move was not heard";
  }
  g_main_context_unref(ctx);
}

// A window closed to the tray is the normal state of a program in the
// tray: asking for its place, minimising, flashing or taking it off the top
// finds nothing to do and says nothing of an error.
TEST_F(WindowTest, AClosedWindowIsNoErrorForItsOperations) {
  const std::string id = FindWindow();
  ASSERT_FALSE(id.empty());
  AskToClose(id);
  ASSERT_TRUE(WaitUntil([&] { return closed_.load() == 1; }));
  std::vector<std::string> logged;
  std::mutex mu;
  SetLogSink([&](std::string_view line) {
    std::lock_guard lock(mu);
    logged.emplace_back(line);
  });
  EXPECT_FALSE(window_->Bounds());
  window_->Minimise();
  window_->Flash();
  window_->Topmost(false);
  SetLogSink(LogToStderr);
  for (const std::string& line : logged) ADD_FAILURE() << "logged: " << line;
  EXPECT_FALSE(view_->HasWindow());
}

// Held open (a call), a close is refused and told; let go, it closes.
TEST_F(WindowTest, HeldWindowRefusesTheCloseUntilLetGo) {
  const std::string id = FindWindow();
  ASSERT_FALSE(id.empty());
  // The page has loaded before it is held.
  ASSERT_TRUE(WaitUntil([&] {
    auto r = view_->Command("Runtime.evaluate", R"({"expression":"document.readyState === 'complete'"})");
    return r && json::Serialize(*r).find("true") != std::string::npos;
  }));
  view_->HoldWindow(true);
  // The hold does not wait for the page; an evaluation answered after it
  // on the same page has run after it, so the close below meets it.
  ASSERT_TRUE(view_->Command("Runtime.evaluate", R"({"expression":"0"})"));
  ASSERT_TRUE(WaitUntil([&] {
    AskToClose(id);
    return refused_.load() >= 1;
  }, std::chrono::seconds(20))) << "the close was not refused";
  EXPECT_TRUE(Visible());
  EXPECT_TRUE(view_->HasWindow());
  EXPECT_EQ(closed_.load(), 0);

  // Let go, the next close goes through (asked again until the page has
  // heard it is let go: the two travel different ways).
  view_->HoldWindow(false);
  EXPECT_TRUE(WaitUntil([&] {
    AskToClose(id);
    return closed_.load() == 1;
  }));
  EXPECT_FALSE(view_->HasWindow());
}

// The program's own reload (a forced lock, a broken page) goes through a
// page held open by a call: the hold keeps the user from closing the call,
// not the program from replacing the page.
TEST_F(WindowTest, TheProgramsOwnReloadGoesThroughAHeldPage) {
  ASSERT_FALSE(FindWindow().empty());
  const auto eval = [&](const std::string& expr) {
    auto r = view_->Command("Runtime.evaluate", R"({"expression":")" + expr + R"("})");
    return r ? json::Serialize(*r) : std::string();
  };
  ASSERT_TRUE(WaitUntil([&] { return eval("document.readyState === 'complete'").find("true") != std::string::npos; }));
  view_->HoldWindow(true);
  // The page has heard it is held: its beforeunload now asks.
  ASSERT_TRUE(WaitUntil([&] {
    eval("window.heldMark = 1");
    return eval("typeof window.heldMark").find("number") != std::string::npos;
  }));
  view_->Navigate(view_->StartAddress());
  EXPECT_TRUE(WaitUntil([&] {
    const std::string r = eval("typeof window.heldMark === 'undefined' && document.readyState === 'complete'");
    return r.find("true") != std::string::npos;
  }, std::chrono::seconds(20))) << "the page was not replaced";
  EXPECT_EQ(refused_.load(), 0);
  EXPECT_TRUE(view_->HasWindow());
}

}  // namespace
}  // namespace zelvo::desktop
