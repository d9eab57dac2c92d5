/*
 * Runs update checks on a background thread and brings a downloaded update into use by restarting
 * the program. Each pass may fetch; once ready_ is set, it either restarts through the quit hook
 * or offers the tray item. Quitting only ends the window loop: afterRestart() then applies the
 * update or starts the present program again. updateMu_ is held for a whole fetch, so cancelling
 * goes through cancelMu_, which guards just the stop source, while loopMu_ guards the tick and the
 * pass count.
 */
#include "desktop/update_runner.h"

#include "base/log.h"

namespace zelvo::desktop {

UpdateRunner::UpdateRunner(Updater& updater, std::filesystem::path root, UpdateHooks hooks, Scheduler& scheduler,
                           UpdateTimes times)
    : u_(updater), root_(std::move(root)), hooks_(std::move(hooks)), sched_(scheduler), times_(times) {}

UpdateRunner::~UpdateRunner() {
  // Cancelled first, because StopLoop() joins a thread that may be inside a fetch and would
  // otherwise wait for it to run its course.
  stopFetch();
  StopLoop();
  warnings_.Stop();
}

void UpdateRunner::StartLoop() {
  if (loop_.joinable()) return;
  loop_ = std::jthread([this](std::stop_token stop) { updateLoop(stop); });
}

void UpdateRunner::StopLoop() {
  if (!loop_.joinable()) return;
  loop_.request_stop();
  loopCv_.notify_all();
  loop_.join();
  // Only after the join is it certain that the loop arms no further tick, so the timer cancelled
  // here is the last one.
  std::lock_guard lock(loopMu_);
  if (tickTimer_ != 0) sched_.Cancel(tickTimer_);
  tickTimer_ = 0;
}

size_t UpdateRunner::WaitPasses(size_t n) {
  std::unique_lock lock(loopMu_);
  // Gives up after 30 seconds, so a result below n means the wait timed out.
  loopCv_.wait_for(lock, std::chrono::seconds(30), [&] { return passes_ >= n; });
  return passes_;
}

void UpdateRunner::updateLoop(std::stop_token stop) {
  {
    std::lock_guard lock(updateMu_);
    // An update downloaded by an earlier run counts as ready without a new fetch.
    if (u_.Pending()) ready_.store(true);
  }
  for (bool first = true; !stop.stop_requested(); first = false) {
    pass(first);
    std::unique_lock lock(loopMu_);
    ++passes_;
    // Reset before the timer is armed and under the lock its callback takes, so an early tick
    // cannot be erased.
    ticked_ = false;
    tickTimer_ = sched_.After(times_.tick, [this] {
      {
        std::lock_guard l(loopMu_);
        ticked_ = true;
      }
      loopCv_.notify_all();
    });
    loopCv_.notify_all();
    loopCv_.wait(lock, stop, [this] { return ticked_; });
  }
}

void UpdateRunner::pass(bool first) {
  bool shown = windowExists() && ask(hooks_.shown);
  // Opening is a change: hidden at the last pass, shown at this one. If the last check was two
  // minutes ago, a newly opened window fetches again, while one that stayed open waits out the six
  // hours.
  bool opened = first || (shown && !wasShown_);
  wasShown_ = shown;
  if ((opened && u_.DueOpen()) || u_.Due()) (void)fetch();
  if (ready_.load()) tryUpdate();
}

Status UpdateRunner::fetch() {
  std::lock_guard lock(updateMu_);
  std::stop_source source;
  {
    std::lock_guard c(cancelMu_);
    // Copies of a stop_source share one state, so stopFetch() and the time limit both reach the
    // token given to Fetch().
    cancel_ = source;
  }
  Scheduler::TimerId limit = sched_.After(times_.checkLimit, [source]() mutable { source.request_stop(); });
  Result<std::optional<PendingUpdate>> got = u_.Fetch(source.get_token());
  sched_.Cancel(limit);
  {
    std::lock_guard c(cancelMu_);
    cancel_.reset();
  }
  source.request_stop();
  if (!got) {
    Log("обновление: " + got.error().Message());
    return Fail(got.error());
  }
  if (*got) {
    Log("обновление: скачано " + (*got)->record.Version + " (" + std::to_string((*got)->record.Build) + ")");
    ready_.store(true);
  }
  return {};
}

void UpdateRunner::stopFetch() {
  std::lock_guard c(cancelMu_);
  if (cancel_) cancel_->request_stop();
}

void UpdateRunner::tryUpdate() {
  if (!windowExists()) return;
  bool call = ask(hooks_.inCall), locked = ask(hooks_.locked), sealed = ask(hooks_.sealed), shown = ask(hooks_.shown);
  // A call rules out a restart. Otherwise a locked session restarts even with its window shown,
  // and an unlocked one only when the window is hidden and the account is not sealed. Unlocked,
  // hidden and sealed gets just the tray item.
  if (!call && (locked || (!sealed && !shown))) {
    restartUpdate();
    return;
  }
  if (hooks_.setTrayItem) hooks_.setTrayItem(true);
}

void UpdateRunner::restartUpdate() {
  if (!ready_.load()) return;
  if (ask(hooks_.inCall)) {
    if (hooks_.warnInCall) warnings_.Run([f = hooks_.warnInCall](std::stop_token) { f(); });
    return;
  }
  // The exchange lets one caller through when the loop and the user ask together, and the flag
  // stays set afterwards.
  if (!windowExists() || restart_.exchange(true)) return;
  relaunchTray_.store(!ask(hooks_.shown));
  if (hooks_.quit) hooks_.quit();
}

bool UpdateRunner::applyPending(bool hidden) {
  std::lock_guard lock(updateMu_);
  std::optional<PendingUpdate> w = u_.Pending();
  if (!w) return false;
  // Refers into the local copy w, so it stays valid after Clean() removes the folder.
  const std::string& version = w->record.Version;
  if (Status s = hooks_.apply(root_, w->file); !s) {
    Log("обновление " + version + ": замена не удалась: " + s.error().Message());
    u_.Clean();
    return false;
  }
  u_.Clean();  // the record is spent; the new file has moved out
  std::vector<std::string> args{"--updated"};
  if (hidden) args.push_back("--tray");
  // Given up before the new copy starts; if that start fails, the old file is put back first and
  // the lock taken again.
  if (hooks_.releaseInstance) hooks_.releaseInstance();
  if (Status s = hooks_.relaunch(root_, args); !s) {
    Log("обновление " + version + ": новая версия не запустилась: " + s.error().Message());
    if (Status r = hooks_.revert(root_); !r) Log("обновление: прежний exe не возвращён: " + r.error().Message());
    if (hooks_.takeInstance) hooks_.takeInstance();
    return false;
  }
  Log("обновление " + version + " (" + std::to_string(w->record.Build) + "): запущена новая версия");
  return true;
}

void UpdateRunner::afterRestart(bool hidden) {
  // applyPending() needs the mutex that a running fetch holds, so the fetch is cancelled to keep
  // the wait short.
  stopFetch();
  if (applyPending(hidden)) return;
  // A failed start inside applyPending() took the lock back, so it has to be released here again.
  if (hooks_.releaseInstance) hooks_.releaseInstance();
  std::vector<std::string> args;
  if (hidden) args.push_back("--tray");
  if (Status s = hooks_.relaunch(root_, args); !s) Log("обновление: перезапуск прежней версии: " + s.error().Message());
}

}  // namespace zelvo::desktop
