// The session's inner state, shared by the session methods (guest.cc), the
// dispatcher (dispatch.cc) and the duress host (web_host.cc). Not part of
// the session's contract: only the web host's own files include it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/task_runner.h"
#include "engine/engine.h"
#include "webhost/call_hub.h"
#include "webhost/frames.h"
#include "webhost/guest.h"
#include "webhost/home_cache.h"
#include "webhost/line_memo.h"
#include "webhost/key_sync.h"
#include "webhost/layer_vault.h"

namespace zelvo::webhost {

// One run of an engine: the engine, its hub, what its store needs to stay
// alive, the run context and the tasks that end with it.
struct Running {
  std::shared_ptr<engine::Engine> e;
  std::shared_ptr<CallHub> h;
  std::shared_ptr<store::Vault> kv;
  std::shared_ptr<LayerVault> lv;
  std::stop_source stop;
  std::mutex m;
  std::condition_variable cv;
  bool ran = false;  // Run returned (under m)
  std::jthread run;
  std::jthread ticker;
  // The group-call queue and its pump.
  std::mutex qm;
  std::condition_variable_any qcv;
  std::deque<engine::GroupCallEvent> queue;
  std::jthread pump;
  std::atomic<bool> wipeStarted{false};  // the phone's unlink was acted on
  // The relay's word alone was told and its mailbox has not answered
  // since: the only state in which a running account may be linked over.
  std::atomic<bool> relaySaid{false};
  HomeCache home;                        // the "home" reply of this run
  LineMemo lines;                        // the chat lines its page was sent
};

// At most this many group-call events wait for the pump; the engine's
// callback waits for room beyond that.
inline constexpr size_t kGroupQueue = 256;

// Sets the engine's callbacks of one run; its events go through `post`.
// Starts the group-call pump.
void installEvents(Guest::State& g, Running& r, const Poster& post);
// Acts on an unlinked device: see events.cc. Called by the engine's
// callback and by the run's ticker.
void unlinkedCheck(Guest::State& g, Running& r, uint64_t run_gen, const Poster& post);

struct Guest::State {
  explicit State(GuestOptions options);

  GuestOptions o;
  const Clock& clock;

  std::mutex pinMu;
  std::mutex life;
  std::mutex mu;
  RecHold rh;  // rh.mu is the record mutex

  // Under mu.
  std::shared_ptr<Running> run;
  std::shared_ptr<store::Disk> d;   // the store's disk
  std::shared_ptr<store::Vault> kv;  // the host vault
  std::shared_ptr<store::Disk> sd;  // the disk of a locked session
  std::string base;
  bool dead = false;
  bool fresh = false;
  bool locked = false;
  // The running link's cancel and the attempt the page named it by.
  std::shared_ptr<std::stop_source> linkStop;
  std::string linkAttempt;
  // An attempt cancelled before its link began: that link ends at once.
  std::string cancelledAttempt;

  std::atomic<engine::Engine*> cur{nullptr};
  std::atomic<uint64_t> gen{0};
  std::atomic<std::shared_ptr<const std::string>> lang;
  std::atomic<std::shared_ptr<const std::string>> theme;
  Frames frames;
  TaskRunner tasks;  // the unlinked wipe; stopped by Close

  // Posts at once (the poster of the session, not of a run).
  void post(std::string_view event, std::string_view data) const;
  // A poster that posts only while the generation is still `g`.
  Poster bound(uint64_t g);
  // The lock box of a disk: the host's, or the disk's own in memory.
  std::shared_ptr<LockBox> boxFor(const std::shared_ptr<store::Disk>& disk) const;

  // Takes the running engine out of the session. Requires: mu is held.
  std::shared_ptr<Running> takeRun();
  // Tells the host no engine runs, and ends every page frame.
  void stopped(bool had_engine);
};

// Cancels the run and closes the engine at once, without waiting.
void retire(Running& r);
// Waits for the run's tasks to end, logging a run still going after
// `log_after`, then lets go of it. Called with no session lock held.
void reap(std::shared_ptr<Running> r, std::chrono::milliseconds log_after);

// Retires at once and reaps when the scope ends: declared before the
// scope's lock guards, it waits after they were released.
class Reaper {
 public:
  explicit Reaper(std::chrono::milliseconds log_after) : log_after_(log_after) {}
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;
  ~Reaper() {
    if (r_) reap(std::move(r_), log_after_);
  }
  void take(std::shared_ptr<Running> r) {
    if (!r) return;
    retire(*r);
    r_ = std::move(r);
  }

 private:
  std::chrono::milliseconds log_after_;
  std::shared_ptr<Running> r_;
};

// The engine's duress host for one session: the mark is the record
// "duress-flag" on the disk, the wipe is the host's, and on the desktop no
// new account is opened after it.
class WebHost final : public engine::DuressHost, public engine::NoNewHost, public engine::BoxWaiter {
 public:
  WebHost(Guest::State& g, std::shared_ptr<store::Disk> disk, std::shared_ptr<store::Vault> kv, std::string base)
      : g_(g), disk_(std::move(disk)), kv_(std::move(kv)), base_(std::move(base)) {}

  Status Mark(ByteView mark) override;
  std::optional<Bytes> Marked() override;
  Result<std::unique_ptr<engine::Engine>> Open() override;
  Status Unmark() override;
  store::Vault& Vault() override { return *kv_; }
  Status Wipe() override;
  bool NoNew() override { return g_.o.desk; }
  std::chrono::milliseconds BoxWait() override { return g_.o.boxWait; }

  // What the wipe reopened (the host's fresh disk and vault).
  const std::shared_ptr<store::Disk>& disk() const { return disk_; }
  const std::shared_ptr<store::Vault>& vault() const { return kv_; }

 private:
  Guest::State& g_;
  std::shared_ptr<store::Disk> disk_;
  std::shared_ptr<store::Vault> kv_;
  std::string base_;
  std::shared_ptr<LayerVault> lv_;  // Open's layer; must outlive its engine
};

}  // namespace zelvo::webhost
