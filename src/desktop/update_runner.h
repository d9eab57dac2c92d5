// The program's side of updating: the update loop that checks every 6 hours
// and soon after the window opens, the rule for when a downloaded update may
// restart the program by itself, the restart, and applying a waiting update
// at start or after the window loop.
//
// A check and an apply never overlap (one update mutex); a check is bounded
// to 30 minutes and can be cancelled (stopFetch) without that mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/task_runner.h"
#include "desktop/desk_window.h"
#include "base/scheduler.h"
#include "desktop/updater.h"

namespace zelvo::desktop {

// What the runner needs of the rest of the program. Each may be empty where
// said; the window side's calls must return at once.
struct UpdateHooks {
  // Whether the window host exists (empty: it does not).
  std::function<bool()> windowExists;
  // The window is shown.
  std::function<bool()> shown;
  // The desktop bridge's locked and call flags.
  std::function<bool()> locked;
  std::function<bool()> inCall;
  // The account's lock record is sealed with a PIN.
  std::function<bool()> sealed;
  // Shows or hides the tray's update item.
  std::function<void(bool on)> setTrayItem;
  // Ends the window loop.
  std::function<void()> quit;
  // Tells the user that updating waits for the end of the call.
  std::function<void()> warnInCall;
  // The instance lock, handed over around starting another copy.
  std::function<void()> releaseInstance;
  std::function<void()> takeInstance;
  // The program file swap.
  std::function<Status(const std::filesystem::path& root, const std::filesystem::path& file)> apply;
  std::function<Status(const std::filesystem::path& root)> revert;
  std::function<Status(const std::filesystem::path& root, const std::vector<std::string>& args)> relaunch;
};

struct UpdateTimes {
  std::chrono::milliseconds tick{10'000};
  std::chrono::milliseconds checkLimit{30 * 60'000};
};

class UpdateRunner final : public UpdateControl {
 public:
  // `updater` and `scheduler` must outlive the runner.
  UpdateRunner(Updater& updater, std::filesystem::path root, UpdateHooks hooks, Scheduler& scheduler,
               UpdateTimes times = {});
  // Stops the loop and cancels a check in progress.
  ~UpdateRunner() override;
  UpdateRunner(const UpdateRunner&) = delete;
  UpdateRunner& operator=(const UpdateRunner&) = delete;

  // Starts the update loop on a task of its own: a pass now, then one per
  // tick, until StopLoop.
  void StartLoop();
  void StopLoop();
  // Loop passes completed so far; waits (bounded) until at least `n`.
  size_t WaitPasses(size_t n);

  // One check under the update mutex; sets ready when an update waits.
  Status fetch();
  // Restarts now when that disturbs nobody, else offers the tray item.
  void tryUpdate();
  // Quits the window for the restart (once), or warns during a call.
  void restartUpdate();
  // Swaps in a waiting update and starts it; true when it started (the
  // caller then ends the process).
  bool applyPending(bool hidden);
  // After the window loop: applies a waiting update, else starts the same
  // program again.
  void afterRestart(bool hidden);
  // Cancels a check in progress. Safe for concurrent use.
  void stopFetch();

  bool Ready() override { return ready_.load(); }
  Status Fetch() override { return fetch(); }
  void Restart() override { restartUpdate(); }
  bool Restarting() const { return restart_.load(); }
  bool RelaunchTray() const { return relaunchTray_.load(); }

 private:
  void updateLoop(std::stop_token stop);
  void pass(bool first);
  bool windowExists() const { return hooks_.windowExists && hooks_.windowExists(); }
  static bool ask(const std::function<bool()>& f) { return f && f(); }

  Updater& u_;
  const std::filesystem::path root_;
  const UpdateHooks hooks_;
  Scheduler& sched_;
  const UpdateTimes times_;

  std::atomic<bool> ready_{false};
  std::atomic<bool> restart_{false};
  std::atomic<bool> relaunchTray_{false};

  std::mutex updateMu_;  // serialises fetch and applyPending
  std::mutex cancelMu_;
  std::optional<std::stop_source> cancel_;

  std::mutex loopMu_;
  std::condition_variable_any loopCv_;
  bool ticked_ = false;
  bool wasShown_ = false;
  size_t passes_ = 0;
  Scheduler::TimerId tickTimer_ = 0;
  std::jthread loop_;
  TaskRunner warnings_;
};

}  // namespace zelvo::desktop
