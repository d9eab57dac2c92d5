// The window host on the real GLib loop, with a recording window, page,
// notification system and tray.
#include "desktop/app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/linux/main_loop.h"

namespace zelvo::desktop {
namespace {

// Stands in for the translator and gives back the key itself, so a test names a text by its key,
// as in "toast win.toastBg".
std::string Keys(std::string_view key) { return std::string(key); }

// Everything the host asks of the outside, in one log. Safe for concurrent
// use (the toaster calls from its own thread).
struct Recorder final : AppWindow, PagePort, ToastShower, TrayView {
  void Raise() override { add("raise"); }
  void Unmap() override { add("unmap"); }
  void Minimise() override { add("minimise"); }
  std::optional<WinRect> Bounds() override { return WinRect{0, 0, 1000, 740}; }
  void Topmost(bool on) override { add(on ? "topmost" : "not topmost"); }
  void Flash() override { add("flash"); }
  void HoldOpen(bool on) override { add(on ? "hold" : "let go"); }
  void Post(std::string_view text) override { add("post " + std::string(text)); }
  void Reload() override { add("reload"); }
  Status Show(const ToastDesc& t) override {
    add("toast " + t.Body);
    return {};
  }
  Status ClearAll() override {
    add("clear toasts");
    return {};
  }
  void SetLook(TrayPicture p, const std::string& tip) override {
    // The picture is logged as its number: "tray 1 Zelvo" is picture 1 with the tip "Zelvo".
    add("tray " + std::to_string(static_cast<int>(p)) + " " + tip);
  }
  void SetLabels(const TrayLabels&) override {}
  void ShowUpdateItem(bool) override {}

  void add(std::string s) {
    std::lock_guard lock(mu);
    log.push_back(std::move(s));
    cv.notify_all();
  }
  bool Has(const std::string& s) {
    std::lock_guard lock(mu);
    return std::find(log.begin(), log.end(), s) != log.end();
  }
  size_t Count(const std::string& s) {
    std::lock_guard lock(mu);
    return static_cast<size_t>(std::count(log.begin(), log.end(), s));
  }
  // Looks through the whole log, so an entry that came before the call counts too. The wait has no
  // time limit: name only an entry that is sure to come.
  void WaitFor(const std::string& s) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return std::find(log.begin(), log.end(), s) != log.end(); });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> log;
};

// One Recorder plays the window, the page, the toaster and the tray, so their calls land in a
// single log in order. The app is declared last and so destroyed first, while the loop, timers,
// prefs and recorder it was given are still there.
struct Fixture {
  explicit Fixture(bool hidden = false) {
    AppOptions o;
    o.hidden = hidden;
    o.prefs = &prefs;
    o.tr = Keys;
    o.on_lock = [this] { ++locks; };
    o.on_activate = [this](std::string_view a) { activated.push_back(std::string(a)); };
    o.on_quit = [this] { ++quits; };
    app = std::make_unique<App>(loop, timers, rec, rec, &rec, &rec, std::move(o));
    app->Start();
  }
  // Runs the loop until everything queued so far has run.
  void Settle() {
    // The marker is queued behind the work already waiting, so once it has run, that work has run
    // too. Toasts are shown from another thread and may still be on their way: those need WaitFor.
    bool done = false;
    loop.Do([&] { done = true; });
    while (!done) g_main_context_iteration(loop.context(), TRUE);
  }
  MainLoop loop;
  ManualScheduler timers;
  Prefs prefs;
  Recorder rec;
  int locks = 0;
  std::atomic<int> quits{0};
  std::vector<std::string> activated;
  std::unique_ptr<App> app;
};

// Four threads queue 200 numbers each while the loop runs them. The list needs no lock, since it
// is filled on the loop and read after Run has returned.
TEST(MainLoopTest, WorkFromManyThreadsRunsInOrderPerThread) {
  MainLoop loop;
  std::vector<int> seen;
  constexpr int kThreads = 4, kEach = 200;
  std::atomic<int> done{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The number carries both thread and position: 3007 is item 7 of thread 3, taken apart below
      // by / 1000 and % 1000. This holds while kEach stays at 1000 or less.
      for (int i = 0; i < kEach; ++i) loop.Do([&, t, i] { seen.push_back(t * 1000 + i); });
      // The thread that brings the count to four knows the others have queued all their work, so
      // its Stop comes behind every number.
      if (++done == kThreads) loop.Do([&] { loop.Stop(); });
    });
  }
  loop.Run();
  threads.clear();
  ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
  // Starts at -1 so that item 0 of each thread counts as a step up.
  std::vector<int> last(kThreads, -1);
  for (int v : seen) {
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
  // After Stop nothing more is taken.
  bool ran = false;
  loop.Do([&] { ran = true; });
  loop.Run();
  EXPECT_FALSE(ran);
}

TEST(MainLoopTest, GLibTimersFireOnTheLoopAndCancel) {
  MainLoop loop;
  GLibScheduler timers(loop.context());
  std::vector<std::string> fired;
  const auto self = std::this_thread::get_id();
  // Timers that are both due by the loop's next turn may run in either
  // order, so the loop stops once two have run, whichever runs last.
  auto note = [&](std::string name) {
    // The name is copied, because the parameter is gone by the time the timer fires.
    return [&, name] {
      fired.push_back(name + (std::this_thread::get_id() == self ? " on loop" : " elsewhere"));
      if (fired.size() == 2) loop.Stop();
    };
  };
  timers.After(std::chrono::milliseconds(5), note("b"));
  const auto dropped = timers.After(std::chrono::milliseconds(1), note("dropped"));
  timers.After(std::chrono::milliseconds(0), note("a"));
  // Timers fire on the loop, which is not running yet, so this one is still pending however long
  // the lines above took. A second Cancel finds nothing and says so.
  EXPECT_TRUE(timers.Cancel(dropped));
  EXPECT_FALSE(timers.Cancel(dropped));
  loop.Run();
  std::sort(fired.begin(), fired.end());
  EXPECT_EQ(fired, (std::vector<std::string>{"a on loop", "b on loop"}));
}

// Both calls may come before Run, so the end of the loop has to be kept for it: Run must still
// return.
TEST(AppTest, QuitTwiceRunsOnQuitOnceAndEndsTheLoop) {
  Fixture f(/*hidden=*/true);
  std::jthread other([&] { f.app->Quit(); });
  f.app->Quit();
  f.loop.Run();
  other.join();
  EXPECT_EQ(f.quits.load(), 1);
  EXPECT_TRUE(f.app->Quitting());
  // Once quitting, the window never shows again.
  f.app->Show();
  EXPECT_FALSE(f.app->Shown());
}

// A plain "open" is settled by the app itself. Ring arguments go on to on_activate unchanged, and
// the window comes up for them too, except for a decline.
TEST(AppTest, ToastActivation) {
  struct Case {
    std::string arg;
    bool to_bridge;
    bool shows;
  };
  for (const Case& c : {Case{"open", false, true}, Case{"ring:1:open", true, true},
                        Case{"ring:1:answer", true, true}, Case{"ring:1:decline", true, false}}) {
    SCOPED_TRACE(c.arg);
    Fixture f(/*hidden=*/true);
    EXPECT_FALSE(f.app->Shown());
    f.app->Activate(c.arg);
    f.Settle();
    EXPECT_EQ(f.activated, c.to_bridge ? std::vector<std::string>{c.arg} : std::vector<std::string>{});
    EXPECT_EQ(f.app->Shown(), c.shows);
  }
}

TEST(AppTest, RingWhileHiddenToastsAndRaises) {
  Fixture f(/*hidden=*/true);
  f.app->Ring(true, RingCall{2, false, false});
  f.Settle();
  f.rec.WaitFor("toast win.toastCall");
  EXPECT_TRUE(f.app->Shown());
  EXPECT_TRUE(f.rec.Has("topmost"));
  EXPECT_TRUE(f.rec.Has("flash"));
  f.app->Ring(false, {});
  f.Settle();
  f.rec.WaitFor("clear toasts");
  EXPECT_TRUE(f.rec.Has("not topmost"));

  // Shown and active: the page rings, no toast.
  Fixture g;
  g.app->Ring(true, RingCall{3, true, false});
  // The notice serves as a marker: its toast is asked for after the ring, so once it is in the log
  // a toast for the ring would be there as well.
  g.app->Notify(true);
  g.Settle();
  g.rec.WaitFor("toast win.toastMsg");
  EXPECT_FALSE(g.rec.Has("toast win.toastVideo"));
}

// A call holds the window open; a close asked meanwhile minimises it, and
// once the call is over a close hides it. A window closed for good is
// hidden without a word to the window system, and Show asks for it again.
TEST(AppTest, CallHoldsTheWindowAndClosesFollowTheRules) {
  Fixture f;
  f.app->InCall(true);
  f.Settle();
  // InCall takes effect on the loop, hence the Settle before this check. Close and Show below are
  // checked straight after the call.
  EXPECT_EQ(f.rec.Count("hold"), 1u);
  f.app->Close();
  EXPECT_EQ(f.rec.Count("minimise"), 1u);
  EXPECT_EQ(f.rec.Count("unmap"), 0u);
  EXPECT_FALSE(f.app->Shown());

  f.app->Show();
  f.app->InCall(false);
  f.Settle();
  EXPECT_EQ(f.rec.Count("let go"), 1u);
  f.app->Close();
  EXPECT_EQ(f.rec.Count("unmap"), 1u);
  EXPECT_FALSE(f.app->Shown());

  f.app->Show();
  // Counted here because the Show calls above may have raised the window already; what matters is
  // that the next Show adds one.
  const size_t raises = f.rec.Count("raise");
  f.app->WindowGone();
  EXPECT_EQ(f.rec.Count("unmap"), 1u);
  EXPECT_EQ(f.rec.Count("minimise"), 1u);
  EXPECT_FALSE(f.app->Shown());
  f.app->Show();
  EXPECT_EQ(f.rec.Count("raise"), raises + 1);
  EXPECT_TRUE(f.app->Shown());
}

TEST(AppTest, HideTellsOnceLocksOnTimeAndShowClearsTheDot) {
  Fixture f;
  f.app->SetAutoLock(60);
  f.Settle();
  f.app->Dot(true);
  EXPECT_TRUE(f.rec.Has("tray 1 Zelvo"));
  f.app->Hide();
  EXPECT_FALSE(f.app->Shown());
  f.rec.WaitFor("toast win.toastBg");
  // The lock time is in seconds: 60'050 ms is just past the 60 set above, and on_lock has run once
  // by then.
  f.timers.Advance(std::chrono::milliseconds(60'050));
  EXPECT_EQ(f.locks, 1);
  // The fixture's on_lock just counts, so the test itself reports the lock to get the locked
  // picture and tip.
  f.app->Locked(true);
  EXPECT_TRUE(f.rec.Has("tray 2 win.tipLocked"));
  f.app->Show();
  EXPECT_TRUE(f.app->Visible());
}

TEST(AppTest, NativeOfDoesNothingBeforeTheWindow) {
  NativeOf native;
  EXPECT_FALSE(native.Visible());
  native.Dot(true);
  native.Ring(true, RingCall{1, false, false});
  Fixture f;
  native.Set(f.app.get());
  // A fixture not started hidden has its window shown, so the answer changes as soon as Set names
  // the app.
  EXPECT_TRUE(native.Visible());
  native.Dot(true);
  EXPECT_TRUE(f.rec.Has("tray 1 Zelvo"));
}

TEST(AppTest, PostAndReloadRunOnTheLoopInOrder) {
  Fixture f;
  f.app->Post("a");
  f.app->Reload();
  f.app->Post("b");
  // Even from the loop's own thread a post is queued and not run at once, which keeps it in line
  // with a reload.
  EXPECT_FALSE(f.rec.Has("post a"));
  f.Settle();
  // The log is read directly under its lock; Has or Count here would lock the same mutex again and
  // hang.
  std::lock_guard lock(f.rec.mu);
  std::vector<std::string> page;
  for (auto& s : f.rec.log) {
    // Leaves out the window and tray entries, whose place among the posts is of no interest here.
    if (s.starts_with("post") || s == "reload") page.push_back(s);
  }
  EXPECT_EQ(page, (std::vector<std::string>{"post a", "reload", "post b"}));
}

}  // namespace
}  // namespace zelvo::desktop
