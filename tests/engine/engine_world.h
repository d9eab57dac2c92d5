// The engine test world: the relay server in process on a loopback port
// (its fault switches make the network failures), a clock the test moves
// by hand, a disk that fails on request, and a host that records every
// callback and fails the test when one arrives while the engine's lock is
// held. Every engine suite builds on it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "engine/engine.h"
#include "store/live_relay.h"
#include "store/support/fault_disk.h"
#include "store/support/vaults.h"

namespace zelvo::engine {

// Reaches the engine's inside for tests; every call takes the engine lock
// unless it says otherwise.
struct EngineInternals {
  static bool LockHeldHere(const Engine& e) { return e.mu_.HeldHere(); }
  // Runs `fn` under the engine lock on the engine's own records.
  static void With(Engine& e, const std::function<void(core::Account&, State&, Prefs&)>& fn) {
    std::lock_guard lock(e.mu_);
    fn(e.acc_, e.s_, e.p_);
  }
  static Status SaveAcc(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.saveAcc();
  }
  static Status SaveChat(Engine& e, const std::string& key) {
    std::lock_guard lock(e.mu_);
    return e.saveChat(key);
  }
  static core::Chat& Chat(Engine& e, const std::string& key) {
    std::lock_guard lock(e.mu_);
    return e.chat(key);
  }
  static std::vector<std::string> ChatKeys(Engine& e) {
    std::lock_guard lock(e.mu_);
    std::vector<std::string> keys;
    for (const auto& [key, chat] : e.chats_) keys.push_back(key);
    return keys;
  }
  static size_t OutboxRows(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.out_.size();
  }
  static std::string ClientBase(Engine& e, std::string_view host) {
    std::lock_guard lock(e.mu_);
    return e.client(host).Base();
  }
  static size_t Clients(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.clients_.size();
  }
  static bool EnsureBox(Engine& e) { return e.ensureBox({}); }
  static Status SetCP(Engine& e, const std::string& chat, const std::function<void(ChatPrefs&)>& edit) {
    std::lock_guard lock(e.mu_);
    return e.setCP(chat, edit);
  }
  static Status EditPrefs(Engine& e, const std::function<void(Prefs&)>& edit) {
    std::lock_guard lock(e.mu_);
    return e.editPrefs(edit);
  }
  static void ClearDraft(Engine& e, const std::string& chat) {
    std::lock_guard lock(e.mu_);
    e.clearDraft(chat);
  }
  static int LoopsRunning(const Engine& e) { return e.loops_.load(); }
  static std::vector<Outgoing> Outbox(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.out_;
  }
  // Runs `fn` under the engine lock as if a receive batch were applied;
  // gives the rows the batch collected.
  static std::vector<Outgoing> InBatch(Engine& e, const std::function<void(Engine&)>& fn) {
    std::lock_guard lock(e.mu_);
    e.rq_.emplace();
    fn(e);
    std::vector<Outgoing> rows = std::move(e.rq_->rows);
    e.rq_.reset();
    return rows;
  }
  // The fan-out calls, by contact ID ("own" for the own contact).
  static Status EnqueueTo(Engine& e, const std::string& id, const std::string& chat, const std::string& msg,
                          const core::Body& b, int64_t until, bool locked = true) {
    auto run = [&] {
      auto c = e.contact(id);
      if (!c) return Status(Fail(c.error()));
      return e.enqueueTo(**c, chat, msg, b, until);
    };
    if (!locked) return run();
    std::lock_guard lock(e.mu_);
    return run();
  }
  static Status EnqueueDev(Engine& e, const std::string& id, core::DevID dev, const core::Body& b) {
    std::lock_guard lock(e.mu_);
    auto c = e.contact(id);
    if (!c) return Fail(c.error());
    return e.enqueueDev(**c, dev, 0, b);
  }
  static Status ToOwn(Engine& e, const core::Body& b) {
    std::lock_guard lock(e.mu_);
    return e.toOwnUntil(0, b);
  }
  static Status Writable(Engine& e, const std::string& id) {
    std::lock_guard lock(e.mu_);
    auto c = e.contact(id);
    if (!c) return Fail(c.error());
    return e.writable(**c);
  }
  static bool TakeKick(Engine& e) { return e.kick_.Take(); }
  static void AddRows(Engine& e, const std::vector<Outgoing>& rows) {
    std::lock_guard lock(e.mu_);
    e.out_.insert(e.out_.end(), rows.begin(), rows.end());
  }
  // One pass of the send loop over the whole outbox, in outbox order.
  static SendRound SendPass(Engine& e, store::SinglePuts& singles) {
    return e.sendOnce({}, Outbox(e), singles);
  }
  static int64_t Delivered(const Engine& e) { return e.nPut_.load(); }
  // Adds a line to a chat under the lock (the loops may be running).
  static bool AddLine(Engine& e, const std::string& chat, core::Msg m) {
    std::lock_guard lock(e.mu_);
    return e.chat(chat).Add(std::move(m));
  }
  // A copy of a chat's lines, taken under the lock.
  static std::vector<core::Msg> Messages(Engine& e, const std::string& chat) {
    std::lock_guard lock(e.mu_);
    auto it = e.chats_.find(chat);
    return it == e.chats_.end() ? std::vector<core::Msg>{} : it->second.Msgs;
  }
  // The chat clean-ups and the invite-box closing, under the lock.
  static void LeftPrefs(Engine& e, const std::string& chat) {
    std::lock_guard lock(e.mu_);
    e.leftPrefs(chat);
  }
  static void DropLocal(Engine& e, const std::string& chat) {
    std::lock_guard lock(e.mu_);
    e.dropLocal(chat);
  }
  static Status MoveChat(Engine& e, const std::string& to, const std::string& from) {
    std::lock_guard lock(e.mu_);
    return e.moveChat(to, from);
  }
  static void CloseInviteBoxes(Engine& e) {
    std::lock_guard lock(e.mu_);
    e.closeInviteBoxes();
  }
  static bool InviteClosing(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.invClosing_;
  }
  static std::shared_ptr<store::Store> Store(Engine& e) { return e.st_; }
  static int64_t Cursor(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.s_.After;
  }
};

namespace testing {

// Records the host callbacks; each one that arrives with the engine lock
// held is a test failure.
class RecordingHost {
 public:
  void Attach(Engine& e);

  std::vector<std::string> Changes() const;
  int Unlinked() const;
  int Broken() const;
  std::vector<Notice> Notices() const;
  // Waits until `n` OnUnlinked calls have arrived, at most `limit`.
  bool WaitUnlinked(int n, std::chrono::milliseconds limit);

 private:
  void check(const Engine& e, const char* callback);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> changes_;
  int unlinked_ = 0;
  int broken_ = 0;
  std::vector<Notice> notices_;
};

// Runs an engine's Run on a thread of its own until Stop or destruction.
class Running {
 public:
  explicit Running(Engine& e);
  ~Running();
  // Cancels Run; true when it returned within `limit`.
  bool Stop(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::stop_source stop_;
  std::future<void> done_;
};

// Waits until `pred` holds, at most `limit`; true when it did.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10));

class EngineWorld : public ::testing::Test {
 protected:
  static constexpr char kDefaultHost[] = "relay.zelvo.test";
  static constexpr char kLegacyHost[] = "old.zelvo.test";

  // The relay holds long polls for `hold` and hands out TURN credentials
  // valid `turn_ttl` seconds.
  explicit EngineWorld(std::chrono::milliseconds hold = std::chrono::milliseconds(300), int64_t turn_ttl = 3600);

  EngineOptions Options() const;
  // Opens an engine on the world's disk and relay; the test fails when
  // that fails.
  std::unique_ptr<Engine> Open();
  Result<std::unique_ptr<Engine>> TryOpen(std::string_view base);
  // A store on the world's disk, beside or after the engine's.
  std::shared_ptr<store::Store> OpenStore();

  store::testing::LiveRelay relay_;
  ManualClock clock_;
  std::shared_ptr<store::testkit::FaultDisk> disk_;
  store::testkit::MemVault vault_;
  RecordingHost host_;
};

}  // namespace testing
}  // namespace zelvo::engine
