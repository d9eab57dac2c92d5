#include "desktop/window_logic.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zelvo::desktop {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Records what the rules ask of the window.
class RecordingHost final : public WindowHost {
 public:
  void Raise() override { calls.push_back("raise"); }
  void Unmap() override { calls.push_back("unmap"); }
  void Minimise() override { calls.push_back("minimise"); }
  std::optional<WinRect> Bounds() override {
    calls.push_back("bounds");
    return bounds;
  }
  std::vector<std::string> calls;
  std::optional<WinRect> bounds = WinRect{10, 20, 800, 600};
};

bool StoreMode(Prefs& prefs, int64_t mode) {
  return prefs.Update([&](PrefsFields& f) { f.AutoLock = mode; }).has_value();
}

// The window reads its mode from the preferences when it is made.
struct Fixture {
  explicit Fixture(int64_t mode) : mode_stored(StoreMode(prefs, mode)) { EXPECT_TRUE(mode_stored); }
  ManualScheduler timers;
  Prefs prefs;
  bool mode_stored;
  RecordingHost host;
  int locks = 0, dots = 0, notices = 0;
  WindowLogic win{host, timers, &prefs,
                  WindowHooks{[this] { ++locks; }, [this] { ++dots; }, [this] { ++notices; }}};
};

// Mode 300: hidden or minimised, the lock falls 300,050 ms later and not a
// millisecond before.
TEST(WindowLogicTest, HiddenOrMinimisedLocksAfterTheModeAndSlack) {
  for (bool minimise : {false, true}) {
    SCOPED_TRACE(minimise ? "minimise" : "hide");
    Fixture f(300);
    f.win.Show();
    if (minimise) {
      f.win.Minimised();
    } else {
      f.win.Hide();
    }
    EXPECT_FALSE(f.win.Shown());
    f.timers.Advance(milliseconds(300'049));
    EXPECT_EQ(f.locks, 0);
    f.timers.Advance(milliseconds(1));
    EXPECT_EQ(f.locks, 1);
    EXPECT_FALSE(f.win.Rules().hidden);
    EXPECT_EQ(f.timers.Pending(), 0u);
  }
}

TEST(WindowLogicTest, ShowingOrRestoringBeforeTheTimeKeepsItUnlocked) {
  for (bool minimise : {false, true}) {
    SCOPED_TRACE(minimise ? "minimise" : "hide");
    Fixture f(300);
    f.win.Show();
    if (minimise) {
      f.win.Minimised();
    } else {
      f.win.Hide();
    }
    f.timers.Advance(seconds(299));
    if (minimise) {
      f.win.Restored();
    } else {
      f.win.Show();
    }
    EXPECT_TRUE(f.win.Shown());
    f.timers.Advance(seconds(3600));
    EXPECT_EQ(f.locks, 0);
    EXPECT_EQ(f.timers.Pending(), 0u);
  }
}

// Which modes lock on a desktop-session event, and which arm a timer.
TEST(WindowLogicTest, ModesDecideTimerAndSessionLocks) {
  struct Case {
    int64_t mode;
    bool timer;
    bool session_locks;
  };
  for (const Case& c : {Case{0, false, false}, Case{-1, false, true}, Case{60, true, true},
                        Case{300, true, true}, Case{3600, true, true}}) {
    for (SessionEvent event : {SessionEvent::Lock, SessionEvent::LogOff, SessionEvent::Suspend}) {
      SCOPED_TRACE("mode " + std::to_string(c.mode) + " event " + std::to_string(static_cast<int>(event)));
      Fixture f(c.mode);
      f.win.Show();
      f.win.Hide();
      EXPECT_EQ(f.timers.Pending(), c.timer ? 1u : 0u);
      f.win.Session(event);
      EXPECT_EQ(f.locks, c.session_locks ? 1 : 0);
      // A lock from the session drops the pending timer: no second lock.
      f.timers.Advance(seconds(7200));
      EXPECT_EQ(f.locks, c.session_locks || c.timer ? 1 : 0);
    }
  }
}

TEST(WindowLogicTest, ModeChangeWhileHiddenCountsFromTheChange) {
  Fixture f(300);
  f.win.Show();
  f.win.Hide();
  f.timers.Advance(seconds(200));
  f.win.SetAutoLock(60);
  f.timers.Advance(milliseconds(60'049));
  EXPECT_EQ(f.locks, 0);
  f.timers.Advance(milliseconds(1));
  EXPECT_EQ(f.locks, 1);

  // To a mode without a timer: the pending lock is dropped.
  Fixture g(300);
  g.win.Hide();
  g.win.SetAutoLock(-1);
  EXPECT_EQ(g.timers.Pending(), 0u);
  g.timers.Advance(seconds(3600));
  EXPECT_EQ(g.locks, 0);
}

TEST(WindowLogicTest, ModeChangeWhileShownOnlyTakesTheMode) {
  Fixture f(0);
  f.win.Show();
  f.win.SetAutoLock(60);
  EXPECT_EQ(f.timers.Pending(), 0u);
  f.win.Hide();
  f.timers.Advance(milliseconds(60'050));
  EXPECT_EQ(f.locks, 1);
}

TEST(WindowLogicTest, HiddenStartCountsFromTheStart) {
  Fixture f(60);
  f.win.StartHidden();
  EXPECT_FALSE(f.win.Shown());
  EXPECT_EQ(f.host.calls, (std::vector<std::string>{"unmap"}));
  f.timers.Advance(milliseconds(60'050));
  EXPECT_EQ(f.locks, 1);
}

TEST(WindowLogicTest, BackgroundNoticeOnlyOnTheFirstHideEver) {
  Fixture f(0);
  f.win.Show();
  f.win.Hide();
  EXPECT_EQ(f.notices, 1);
  EXPECT_EQ(f.prefs.Snap().HideToldAt, f.timers.clock().NowSeconds().count());
  f.win.Show();
  f.win.Hide();
  f.win.Show();
  f.win.Close();
  EXPECT_EQ(f.notices, 1);

  // A later run with the mark already stored tells nothing.
  Fixture g(0);
  (void)g.prefs.Update([](PrefsFields& p) { p.HideToldAt = 5; });
  g.win.Hide();
  EXPECT_EQ(g.notices, 0);
  EXPECT_EQ(g.prefs.Snap().HideToldAt, 5);
}

TEST(WindowLogicTest, CloseHidesOrMinimisesDuringACall) {
  Fixture f(0);
  f.win.Show();
  f.win.SetInCall(true);
  f.win.Close();
  EXPECT_EQ(f.host.calls.back(), "minimise");
  EXPECT_FALSE(f.win.Shown());
  EXPECT_EQ(f.notices, 0);

  f.win.Show();
  f.win.SetInCall(false);
  f.win.Close();
  EXPECT_EQ(f.host.calls.back(), "unmap");
  EXPECT_EQ(f.notices, 1);
}

// A window closed for good leaves the program in the tray like a hide:
// nothing more is asked of the host, the notice comes the first time, the
// auto-lock counts from then, and Show asks for the window again.
TEST(WindowLogicTest, WindowGoneCountsAsHidden) {
  Fixture f(60);
  f.win.Show();
  f.host.calls.clear();
  f.win.Gone();
  EXPECT_TRUE(f.host.calls.empty());
  EXPECT_FALSE(f.win.Shown());
  EXPECT_EQ(f.notices, 1);
  f.timers.Advance(milliseconds(60'049));
  EXPECT_EQ(f.locks, 0);
  f.timers.Advance(milliseconds(1));
  EXPECT_EQ(f.locks, 1);

  // Gone again while hidden (its window had been withdrawn): the hidden
  // time keeps counting from the hide.
  f.win.Show();
  f.win.Hide();
  f.timers.Advance(seconds(30));
  f.win.Gone();
  f.timers.Advance(milliseconds(30'050));
  EXPECT_EQ(f.locks, 2);

  f.win.Show();
  EXPECT_EQ(f.host.calls.back(), "raise");
  EXPECT_TRUE(f.win.Shown());

  // After quitting began nothing changes.
  f.win.Quitting();
  f.win.Gone();
  EXPECT_TRUE(f.win.Shown());
  EXPECT_EQ(f.notices, 1);
}

// A browser started again shows its new window: it is put back in the
// state the old one was in, and that state, hidden time included, goes on.
TEST(WindowLogicTest, ReopenedWindowTakesTheOldOnesState) {
  const struct {
    const char* state;
    std::function<void(WindowLogic&)> into;
    std::vector<std::string> asked;
    bool shown;
  } cases[] = {
      {"shown", [](WindowLogic& w) { w.Show(); }, {}, true},
      {"hidden",
       [](WindowLogic& w) {
         w.Show();
         w.Hide();
       },
       {"unmap"}, false},
      {"started hidden", [](WindowLogic& w) { w.StartHidden(); }, {"unmap"}, false},
      {"closed to the tray",
       [](WindowLogic& w) {
         w.Show();
         w.Gone();
       },
       {"unmap"}, false},
      {"minimised",
       [](WindowLogic& w) {
         w.Show();
         w.Minimised();
       },
       {"minimise"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    Fixture f(60);
    c.into(f.win);
    f.timers.Advance(seconds(30));
    f.host.calls.clear();
    f.win.Reopened();
    EXPECT_EQ(f.host.calls, c.asked);
    EXPECT_EQ(f.win.Shown(), c.shown);
    // A window off the screen locks when its time is up, counted from the
    // old window's hide.
    f.timers.Advance(milliseconds(30'050));
    EXPECT_EQ(f.locks, c.shown ? 0 : 1);
  }
}

TEST(WindowLogicTest, ShowAndActivationClearTheDot) {
  Fixture f(0);
  f.win.Show();
  EXPECT_EQ(f.dots, 1);
  EXPECT_TRUE(f.win.Visible());
  f.win.Activated(false);
  EXPECT_FALSE(f.win.Visible());
  EXPECT_TRUE(f.win.Shown());
  f.win.Activated(true);
  EXPECT_EQ(f.dots, 2);
  f.win.Minimised();
  EXPECT_FALSE(f.win.Visible());
  // A minimised window taking focus is not active.
  f.win.Activated(true);
  EXPECT_FALSE(f.win.Visible());
}

TEST(WindowLogicTest, PlaceIsStoredWhenShownAndChanged) {
  Fixture f(0);
  f.win.Show();
  f.win.MoveEnded();
  EXPECT_EQ(f.prefs.Snap().Win, (std::vector<int64_t>{10, 20, 800, 600}));
  f.host.bounds = WinRect{30, 40, 900, 700};
  f.win.Hide();
  EXPECT_EQ(f.prefs.Snap().Win, (std::vector<int64_t>{30, 40, 900, 700}));
  // Hidden or minimised: the window's rectangle is not its place.
  f.host.bounds = WinRect{0, 0, 1, 1};
  f.win.MoveEnded();
  f.win.Show();
  f.win.Minimised();
  f.win.MoveEnded();
  EXPECT_EQ(f.prefs.Snap().Win, (std::vector<int64_t>{30, 40, 900, 700}));
}

TEST(WindowLogicTest, AfterQuittingNothingShows) {
  Fixture f(60);
  f.win.Show();
  f.win.Hide();
  f.win.Quitting();
  f.host.calls.clear();
  f.win.Show();
  EXPECT_TRUE(f.host.calls.empty());
  f.timers.Advance(seconds(120));
  EXPECT_EQ(f.locks, 0);
}

TEST(RestoredPlaceTest, OnlyLargeEnoughPlacesOnAMonitor) {
  const auto monitor = [](const WinRect& r) {
    return r.Left >= 0 && r.Top >= 0 && r.Left + r.Width <= 1920 && r.Top + r.Height <= 1080;
  };
  struct Case {
    std::vector<int64_t> win;
    bool restored;
  };
  for (const Case& c : {Case{{0, 0, 359, 800}, false}, Case{{0, 0, 800, 399}, false},
                        Case{{0, 0, 360, 400}, true}, Case{{100, 50, 1200, 900}, true},
                        Case{{3000, 0, 800, 600}, false}, Case{{0, 0, 0, 0}, false}, Case{{1, 2, 3}, false}}) {
    auto got = RestoredPlace(c.win, monitor);
    EXPECT_EQ(got.has_value(), c.restored) << c.win.size();
    if (got) {
      EXPECT_EQ(*got, (WinRect{c.win[0], c.win[1], c.win[2], c.win[3]}));
    }
  }
}

}  // namespace
}  // namespace zelvo::desktop
