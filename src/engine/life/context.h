// What every concern of the engine reads: the engine lock, the store, the
// clock and options, the relay clients, the account, the "state" record,
// the preferences, the chats, and the tasks the engine runs of its own.
// Each concern keeps its own records and queues in its folder and reaches
// these through one Context.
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

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/task_runner.h"
#include "core/account/account.h"
#include "core/groups/chat.h"
#include "engine/life/options.h"
#include "engine/life/owned_mutex.h"
#include "engine/life/prefs.h"
#include "engine/life/state.h"
#include "store/relay_client.h"
#include "store/store.h"

namespace zelvo::engine {

struct Context {
  // `clock` must outlive the context.
  Context(std::shared_ptr<store::Store> st, const Clock& clock, EngineOptions options);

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
  // through Engine::chat, which also forgets what the sweep and the home
  // list kept about the chat.
  std::map<std::string, core::Chat, std::less<>> chats_;
  // Stopped first when the engine goes, before any concern's state.
  TaskRunner tasks_;

  int64_t nowMs() const { return clock_.Now().count(); }
  // The client of a relay host ("" or the account's own relay: the base
  // URL); mu_ held.
  store::Client client(std::string_view host);
  // Writes "state"; its failure is ignored (the next change writes it).
  void saveState();
  // Runs `fn` on a task of the engine's own (callbacks started under mu_).
  void spawn(std::function<void()> fn);
};

}  // namespace zelvo::engine
