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
  static bool TakeKick(Engine& e) { return e.kick_.Take(); }
};

namespace testing {

// Records the host callbacks; each one that arrives with the engine lock
// held is a test failure.
class RecordingHost {
 public:
  void Attach(Engine& e);

  std::vector<std::string> Changes() const;
  int Unlinked() const;
  // Waits until `n` OnUnlinked calls have arrived, at most `limit`.
  bool WaitUnlinked(int n, std::chrono::milliseconds limit);

 private:
  void check(const Engine& e, const char* callback);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> changes_;
  int unlinked_ = 0;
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
