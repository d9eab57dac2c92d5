// The desktop program's side of the page bridge. It owns the program's one
// page bridge Core (host prefix "desk.") and fills in its hooks: it answers
// the desktop's own page methods (desk.*) through the DeskAPI, follows the
// replies of the page's "start", "lock" and "unlock" calls to know whether
// the account session is locked, turns the session's events into toasts,
// the tray dot and ringing before passing them on to the page, and carries
// out lock requests with a guard that locks the session itself when the page
// does not confirm in time. Each step of a lock goes to the program's log
// (the requests, a lock forced, a call held back by a reset, and the
// session's lock calls through TraceLockCalls; the Core logs the page's
// loads and resets), so a lock that went wrong shows where.
//
// Events the bridge raises itself: "lockNow" {} (a lock request while no
// call window is open, or when the call window closes while one waits) and
// "deskRing" {act: "answer" | "decline", group} (a ring toast's button).
// A page that announces itself while calls ring (a window opened from the
// tray or from the ring's notification) is handed their "incoming" and
// "gincoming" events again, so it can show them; a ring that has ended is
// never handed on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/task_runner.h"
#include "desktop/desk_api.h"
#include "desktop/native.h"
#include "base/scheduler.h"
#include "pagebridge/core.h"

namespace zelvo::desktop {

class Prefs;

struct BridgeTimes {
  // How long the page has to confirm a lock before the guard acts, and the
  // guard's interval while the session is busy with a call.
  std::chrono::milliseconds lockGrace{10'000};
  // How long a call window counts as open after the page's last heartbeat.
  std::chrono::milliseconds callTTL{90'000};
  // How long one ring lasts at most.
  std::chrono::milliseconds ringTimeout{30'000};
};

class Bridge {
 public:
  // `desk` may be null: every desk.* method is then "no such action".
  // `native`, `prefs`, `desk` and `scheduler` must outlive the bridge.
  Bridge(pagebridge::Core::DispatcherSource g, pagebridge::Core::PostFn post, Native& native, Prefs* prefs,
         DeskAPI* desk, Scheduler& scheduler, BridgeTimes times = {});
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  // Cancels the bridge's timers and waits for its tasks and its Core's.
  ~Bridge();

  // The embedded page bridge: the window hands it the page's texts.
  pagebridge::Core& core() { return *core_; }
  Prefs* prefs() const { return prefs_; }

  // The hook run after the guard has locked the session itself (the
  // program reloads the page). Safe for concurrent use.
  void OnForceLock(std::function<void()> f);
  // Every event of the current account session; acts on "notify",
  // "incoming", "gincoming" and "stopRing", then passes the event to the
  // page unchanged. Safe for concurrent use.
  void Emit(std::string_view name, const json::RawJson& data);
  // A lock request (auto-lock, the tray's Lock entry, a broken web view).
  // Safe for concurrent use.
  void LockNow();
  // A toast activation "ring:<n>:<answer|decline|open>"; anything else, or a
  // ring number that names no call, does nothing. Safe for concurrent use.
  void Activate(std::string_view argument);
  // Whether the account session is locked; whether a call window is open.
  bool Locked() const { return lockd_.load(); }
  bool InCall() const { return call_.load(); }

 private:
  bool deskInline(std::string_view m, int64_t id, const json::RawJson& a);
  Result<pagebridge::Outcome> deskLocal(std::string_view m, const json::RawJson& a);
  void watchLock(std::string_view m, const pagebridge::Outcome& result);
  // Marks every lock request made so far as answered: the guard lets them be.
  void answerLockRequests();
  void setLocked(bool on);
  void setCall(bool on);
  void ringStart(bool group, bool video, const json::RawJson& data);
  // Hands the page that just announced itself the calls that ring now.
  void handRings();
  // Stops the ring of one kind, or of both when `group` is empty.
  void ringStop(std::optional<bool> group);
  void ringExpire(int64_t number);
  void guard(int64_t number);
  void armGuard(int64_t number);
  // Whether a call rings and its ring has not timed out. Takes rmu_.
  bool ringing();
  void raise(std::string_view name, std::string_view data);

  pagebridge::Core::DispatcherSource g_;
  Native& n_;
  Prefs* prefs_;
  DeskAPI* desk_;
  Scheduler& sched_;
  const BridgeTimes times_;

  std::atomic<bool> call_{false};
  std::atomic<bool> lockQ_{false};
  std::atomic<bool> lockd_{false};
  std::atomic<int64_t> callAt_{0};
  std::atomic<int64_t> lockReq_{0};
  std::atomic<int64_t> lockDone_{0};

  std::mutex gmu_;
  std::function<void()> onForce_;

  // A call that rings: its ring number and the session's event, kept for a
  // page that comes later.
  struct Ring {
    int64_t number = 0;
    json::RawJson event;
  };
  std::mutex rmu_;
  std::map<bool, Ring> rings_;
  int64_t rno_ = 0;
  bool rup_ = false;
  Scheduler::TimerId rtimer_ = 0;
  int64_t ringAt_ = 0;  // when the newest ring started, Unix ms

  // A timer runs only while the bridge lives: it holds the mutex while it
  // runs, and the destructor clears `alive` under it.
  struct Life {
    std::mutex mu;
    bool alive = true;
  };
  Scheduler::TimerId after(std::chrono::milliseconds delay, std::function<void()> fn);
  std::shared_ptr<Life> life_ = std::make_shared<Life>();

  // Session resets asked for and not yet done. The calls of the new link
  // wait for them: one that reached the closing session would be lost with
  // it (its answer never coming, or the page's language forgotten).
  struct Resets {
    std::mutex mu;
    std::condition_variable done;
    int64_t pending = 0;
  };
  std::shared_ptr<Resets> pending_ = std::make_shared<Resets>();
  TaskRunner resets_;  // Reset runs here, off the thread that handles the page's texts
  std::unique_ptr<pagebridge::Core> core_;  // last: its tasks stop first
};

// Builds the program's one bridge with the standard times.
std::unique_ptr<Bridge> NewBridge(pagebridge::Core::DispatcherSource g, pagebridge::Core::PostFn post, Native& native,
                                  Prefs* prefs, DeskAPI* desk, Scheduler& scheduler);

}  // namespace zelvo::desktop
