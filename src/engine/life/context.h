// What every concern of the engine reads: the engine lock, the store, the
// clock and options, the relay clients, the account, the "state" record,
// the preferences, the chats, the records that read and write them
// (records.h), the host callbacks, the tasks the engine runs of its own,
// the run's wake-ups and marks, and the concerns' components. Each concern
// keeps its own records and queues in its folder, reaches these through
// one Context, and touches another concern's state only through that
// concern's header.
//
// The lock rule, the same for every concern: `mu_` guards all of the
// engine's state, this context and every concern's own. It is never held
// across a call to the relay server, and no host callback is ever called
// with it held: each runs right after the lock was released, or on a task
// of the engine's own. Every public operation takes the lock itself; a
// helper says whether its caller holds it. The PIN mutex of the lock
// concern is taken before `mu_`, never after it; the plan-call mutex of
// the chats is taken alone or inside `mu_`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/task_runner.h"
#include "core/account/account.h"
#include "core/groups/chat.h"
#include "engine/life/hooks.h"
#include "engine/life/options.h"
#include "engine/life/owned_mutex.h"
#include "engine/life/prefs.h"
#include "engine/life/records.h"
#include "engine/life/signal.h"
#include "engine/life/state.h"
#include "store/relay_client.h"
#include "store/store.h"

namespace zelvo::engine {

class CallBook;
class CallDesk;
class ChatDesk;
class DeviceDesk;
class Fanout;
class GroupCallDesk;
class GroupDesk;
class GroupQueues;
class HeldList;
class KeyCare;
class MediaQueue;
class OwnSync;
class PinDesk;
class PlanPump;
class Reachability;
class Receiver;
class SeenMarks;
class SendLoop;

struct Context {
  // Makes every component. `clock` and `hooks` must outlive the context;
  // the hooks are only read once the host has set them.
  Context(std::shared_ptr<store::Store> st, const Clock& clock, EngineOptions options, EngineHooks& hooks);
  // Stops the engine's own tasks before any concern's state goes.
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  mutable OwnedMutex mu_;
  const std::shared_ptr<store::Store> st_;
  const Clock& clock_;
  const EngineOptions options_;
  // Relay clients by base URL, made on first use; mu_ held.
  std::map<std::string, store::Client> clients_;
  core::Account acc_;
  State s_;
  Prefs p_;
  // Chat key → chat: one per contact, per group and "self". Changes go
  // through Records::chat, which also forgets what the sweep and the home
  // list kept about the chat.
  std::map<std::string, core::Chat, std::less<>> chats_;
  Records rec_{*this};
  // The host's callbacks; never called with mu_ held.
  EngineHooks& hooks_;
  // Stopped first when the engine goes, before any concern's state.
  TaskRunner tasks_;

  // The run: kick_ wakes the send loop, wake_ the receive loop in passive
  // mode; loops_ counts the loop tasks running.
  Signal kick_;
  Signal wake_;
  std::atomic<int> loops_{0};
  std::atomic<bool> passive_{false};
  // Envelopes the relay accepted since the engine was opened.
  std::atomic<int64_t> nPut_{0};
  // Close was called (mu_ held); a received batch could not be stored
  // (for the engine's life).
  bool closed_ = false;
  std::atomic<bool> broken_{false};

  // The concerns' components, each in its folder; made with the context.
  std::unique_ptr<CallBook> callBook_;
  std::unique_ptr<GroupCallDesk> groupCalls_;
  std::unique_ptr<MediaQueue> media_;
  std::unique_ptr<HeldList> held_;
  std::unique_ptr<Reachability> reach_;
  std::unique_ptr<GroupQueues> gq_;
  std::unique_ptr<SeenMarks> seen_;
  std::unique_ptr<OwnSync> sync_;
  std::unique_ptr<DeviceDesk> devs_;
  std::unique_ptr<GroupDesk> groupDesk_;
  std::unique_ptr<ChatDesk> chatDesk_;
  std::unique_ptr<SendLoop> sender_;
  std::unique_ptr<Fanout> fanout_;
  std::unique_ptr<PinDesk> pin_;
  std::unique_ptr<Receiver> recv_;
  std::unique_ptr<KeyCare> keys_;
  std::unique_ptr<CallDesk> calls_;
  std::unique_ptr<PlanPump> planPump_;

  int64_t nowMs() const { return clock_.Now().count(); }
  // The client of a relay host ("" or the account's own relay: the base
  // URL); mu_ held.
  store::Client client(std::string_view host);
  // Writes "state"; its failure is ignored (the next change writes it).
  void saveState();
  // Runs `fn` on a task of the engine's own (callbacks started under mu_).
  void spawn(std::function<void()> fn);
  // Logs the envelopes sent and received since the engine opened (run.cc).
  void logNet() const;
  // Waits `d` or until `stop`.
  static void sleepCtx(std::stop_token stop, std::chrono::milliseconds d);
};

}  // namespace zelvo::engine
