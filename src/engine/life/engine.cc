/*
 * Opens the engine on its stored records, closes it and serves a few small operations. OpenOn
 * opens the store and hands it to OpenStore, which builds the engine and loads its records under
 * mu_; a failure to load the account, state, preferences or chats ends the opening. Turn copies
 * what it needs under the lock, calls the relay without it, then locks again to keep the result.
 */
#include "engine/engine.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/account/relay_host.h"
#include "core/errors.h"
#include "core/ids.h"
#include "engine/calls/call_book.h"
#include "engine/calls/call_desk.h"
#include "engine/calls/group_call_desk.h"
#include "engine/chats/chat_desk.h"
#include "engine/chats/plan_pump.h"
#include "engine/devices/device_desk.h"
#include "engine/errors.h"
#include "engine/groups/group_desk.h"
#include "engine/groups/group_queues.h"
#include "engine/groups/seen_marks.h"
#include "engine/lock/pin_desk.h"
#include "engine/media/media_queue.h"
#include "engine/sync/own_sync.h"
#include "engine/wire/fanout.h"
#include "engine/wire/held_list.h"
#include "engine/wire/key_care.h"
#include "engine/wire/reachability.h"
#include "engine/wire/receiver.h"
#include "engine/wire/send_loop.h"
#include "i18n/render.h"

namespace zelvo::engine {
namespace {

// TURN credentials are fetched again this long before they expire.
constexpr int64_t kTurnMarginMs = 600'000;

// Reads every record into memory (see Engine::OpenStore); mu_ held.
Status LoadRecords(Context& e, std::string_view base) {
  if (Status s = e.rec_.loadAcc(); !s) return s;

  if (Result<bool> got = e.st_->Get("state", e.s_); !got) return Fail(got.error());
  // A stored address wins; the argument only fills an empty one.
  if (e.s_.Base.empty()) e.s_.Base = std::string(base);
  if (e.s_.Rotated == 0) {
    e.s_.Rotated = e.nowMs();
    e.saveState();
  }

  e.fanout_->out_ = e.rec_.readOutbox();
  e.held_->Load();
  e.media_->Load();
  e.callBook_->Load();
  if (Result<bool> got = e.st_->Get("creqs", e.groupDesk_->reqs_); !got) e.groupDesk_->reqs_.clear();  // unreadable: no requests
  // The JSON fields include gname, so a stored record could bring one in; it belongs only in
  // copies handed out.
  for (ContactRequest& r : e.groupDesk_->reqs_) r.GName.clear();
  // The group queues and seen marks: an unreadable record reads as empty.
  e.gq_->Load();
  e.seen_->Load();
  e.groupCalls_->Load();

  if (Status s = e.rec_.loadPrefs(); !s) return s;

  if (Status s = e.rec_.loadChats(); !s) return s;
  e.devs_->linkRecover();
  return {};
}

}  // namespace

Result<std::unique_ptr<Engine>> Engine::OpenOn(std::shared_ptr<store::Disk> disk, store::Vault& vault,
                                               std::string_view base, const Clock& clock, EngineOptions options) {
  Result<std::shared_ptr<store::Store>> st = store::OpenStoreOn(std::move(disk), vault);
  if (!st) return Fail(st.error());
  return OpenStore(std::move(*st), base, clock, std::move(options));
}

Result<std::unique_ptr<Engine>> Engine::OpenStore(std::shared_ptr<store::Store> st, std::string_view base,
                                                  const Clock& clock, EngineOptions options) {
  std::unique_ptr<Engine> e(new Engine(std::move(st), clock, std::move(options)));
  // Declared after e, so on a failed load it unlocks before the engine and its mutex are
  // destroyed.
  std::lock_guard lock(e->mu_);
  if (Status s = LoadRecords(*e, base); !s) return Fail(s.error());
  return e;
}

// The engine is its own set of hooks. The reference is passed on before the engine is complete, so
// no component may call a hook while it is being constructed.
Engine::Engine(std::shared_ptr<store::Store> st, const Clock& clock, EngineOptions options)
    : Context(std::move(st), clock, std::move(options), *this) {}

Engine::~Engine() = default;


// Sets closed_ before the store closes, so whoever takes mu_ afterwards finds it set. The store
// itself is closed only once the lock is released.
void Engine::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    if (devs_->link_) devs_->dropLink(devs_->link_);
    rec_.forgetTexts();
  }
  st_->Close();
}

void Engine::Kick() { kick_.Raise(); }

Status Engine::SetWeb() {
  std::lock_guard lock(mu_);
  acc_.Web = true;
  return rec_.saveAcc();
}

bool Engine::IsWeb() {
  std::lock_guard lock(mu_);
  return acc_.Web;
}

Result<store::TurnCreds> Engine::Turn(std::stop_token stop) {
  std::optional<store::Client> relay;
  Secret secret;
  {
    std::lock_guard lock(mu_);
    // Credentials fetched at time 0 with a TTL of 3600 expire at 3,600,000 ms and are reused while
    // the clock is below 3,000,000. With a TTL of 600 or less the margin covers the whole life, so
    // the next call fetches again.
    if (calls_->turn_ && nowMs() + kTurnMarginMs < calls_->turnT_) return *calls_->turn_;
    relay = client("");
    secret = acc_.BoxSecret;
  }
  Result<store::TurnCreds> got = relay->Turn(stop, secret.view());
  // A reply without a positive TTL goes to the caller but is not kept, and an error leaves the
  // earlier credentials in place. Overlapping calls may each fetch; the last to take the lock here
  // is the one kept.
  if (got && got->TTL > 0) {
    std::lock_guard lock(mu_);
    calls_->turn_ = *got;
    calls_->turnT_ = nowMs() + got->TTL * 1000;
  }
  return got;
}

}  // namespace zelvo::engine
