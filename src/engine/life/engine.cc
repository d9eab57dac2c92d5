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
  std::lock_guard lock(e->mu_);
  if (Status s = e->load(base); !s) return Fail(s.error());
  return e;
}

Engine::Engine(std::shared_ptr<store::Store> st, const Clock& clock, EngineOptions options)
    : Context(std::move(st), clock, std::move(options)),
      callBook_(std::make_unique<CallBook>(*st_)),
      groupCalls_(std::make_unique<GroupCallDesk>(*this)),
      media_(std::make_unique<MediaQueue>(*this)),
      held_(std::make_unique<HeldList>(*this)),
      reach_(std::make_unique<Reachability>(*this)),
      gq_(std::make_unique<GroupQueues>(*this)),
      seen_(std::make_unique<SeenMarks>(*this)),
      sync_(std::make_unique<OwnSync>(*this)),
      devs_(std::make_unique<DeviceDesk>(*this)),
      groupDesk_(std::make_unique<GroupDesk>(*this)),
      chatDesk_(std::make_unique<ChatDesk>(*this)),
      sender_(std::make_unique<SendLoop>(*this)),
      fanout_(std::make_unique<Fanout>(*this)),
      pin_(std::make_unique<PinDesk>(*this)),
      recv_(std::make_unique<Receiver>(*this)),
      keys_(std::make_unique<KeyCare>(*this)),
      calls_(std::make_unique<CallDesk>(*this)),
      planPump_(std::make_unique<PlanPump>([this](std::function<void()> fn) { spawn(std::move(fn)); })) {}

Engine::~Engine() { tasks_.Stop(); }

Status Engine::load(std::string_view base) {
  Result<std::optional<Bytes>> raw = st_->GetRaw("account");
  if (!raw) return Fail(raw.error());
  if (raw->has_value()) {
    Result<core::Account> acc = core::UnmarshalAccount(**raw);
    SecureWipe(**raw);
    if (!acc) return Fail(acc.error());
    acc_ = std::move(*acc);
    if (acc_.Me && acc_.Me->Upgraded()) {
      if (Status s = saveAcc(); !s) return s;
    }
  } else {
    acc_ = core::NewAccount();
    if (Status s = saveAcc(); !s) return s;
  }

  if (Result<bool> got = st_->Get("state", s_); !got) return Fail(got.error());
  if (s_.Base.empty()) s_.Base = std::string(base);
  if (s_.Rotated == 0) {
    s_.Rotated = nowMs();
    saveState();
  }

  if (Result<bool> got = st_->Get("outbox", fanout_->out_); !got) fanout_->out_.clear();
  held_->Load();
  media_->Load();
  callBook_->Load();
  if (Result<bool> got = st_->Get("creqs", groupDesk_->reqs_); !got) groupDesk_->reqs_.clear();  // unreadable: no requests
  for (ContactRequest& r : groupDesk_->reqs_) r.GName.clear();
  // The group queues and seen marks: an unreadable record reads as empty.
  gq_->Load();
  seen_->Load();
  groupCalls_->Load();

  if (Status s = loadPrefs(); !s) return s;

  std::vector<std::string> keys;
  for (const auto& c : acc_.Contacts) keys.push_back(c->ID);
  for (const auto& g : acc_.Groups) keys.push_back("g" + g->ID);
  keys.emplace_back(kSelfChat);
  for (const std::string& key : keys) {
    core::Chat c;
    if (Result<bool> got = st_->Get("chat-" + key, c); !got) return Fail(got.error());
    chats_.insert_or_assign(key, std::move(c));
  }

  devs_->linkRecover();
  return {};
}

Status Engine::writeAcc() {
  Result<Secret> bytes = core::MarshalAccount(acc_);
  if (!bytes) return Fail(bytes.error());
  return st_->PutRaw("account", bytes->view());  // the Secret wipes the bytes
}

Status Engine::saveAcc() {
  if (recv_->rq_) {
    recv_->rq_->acc = true;
    return {};
  }
  if (recv_->hw_) {
    recv_->hw_->acc = true;
    return {};
  }
  return writeAcc();
}

core::Chat& Engine::chat(const std::string& key) {
  if (auto it = chatDesk_->sweepAt_.find(key); it != chatDesk_->sweepAt_.end()) chatDesk_->sweepAt_.erase(it);
  if (auto it = chatDesk_->unread_.find(key); it != chatDesk_->unread_.end()) chatDesk_->unread_.erase(it);
  return chats_[key];
}

Status Engine::saveChat(const std::string& key) {
  core::Chat& ch = chat(key);
  if (recv_->hw_) {
    // Written once when the batch commits; a failure then fails the batch.
    recv_->hw_->chats.insert(key);
    return {};
  }
  return st_->Put("chat-" + key, ch);
}

void Engine::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    if (devs_->link_) devs_->dropLink(devs_->link_);
  }
  st_->Close();
}

void Engine::Kick() { kick_.Raise(); }

Status Engine::SetWeb() {
  std::lock_guard lock(mu_);
  acc_.Web = true;
  return saveAcc();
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
    if (calls_->turn_ && nowMs() + kTurnMarginMs < calls_->turnT_) return *calls_->turn_;
    relay = client("");
    secret = acc_.BoxSecret;
  }
  Result<store::TurnCreds> got = relay->Turn(stop, secret.view());
  if (got && got->TTL > 0) {
    std::lock_guard lock(mu_);
    calls_->turn_ = *got;
    calls_->turnT_ = nowMs() + got->TTL * 1000;
  }
  return got;
}

core::Msg Engine::sysMsg(i18n::Text text, std::string id, int64_t at) const {
  core::Msg m;
  m.ID = id.empty() ? core::NewID() : std::move(id);
  m.At = at == 0 ? nowMs() : at;
  m.Sys = i18n::Render("ru", text);
  m.SysK = std::move(text);
  return m;
}

void Engine::sleepCtx(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, d, [] { return false; });
}

}  // namespace zelvo::engine
