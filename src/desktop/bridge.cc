#include "desktop/bridge.h"

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "base/json_value.h"
#include "base/log.h"
#include "desktop/lock_trace.h"

namespace zelvo::desktop {
namespace {

using pagebridge::Outcome;

// The member `name` of an object (the last of that name, matched without
// regard to case, as every reader here matches names), or null.
const json::Value* member(const json::Value& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  const json::Value* found = nullptr;
  for (const json::Member& m : obj.as_object()) {
    if (json::detail::SameName(m.name, name)) found = &m.value;
  }
  return found;
}

std::optional<bool> boolMember(const json::Value& obj, std::string_view name) {
  const json::Value* v = member(obj, name);
  if (v == nullptr || !v->is_bool()) return std::nullopt;
  return v->as_bool();
}

// An event's data read as an object; anything else reads as an empty one,
// so every member counts as missing.
json::Value fields(const json::RawJson& data) {
  Result<json::Value> v = json::Parse(data.text);
  if (!v || !v->is_object()) return json::Value(json::Value::Object{});
  return std::move(*v);
}

struct CallArgs {
  std::optional<bool> on;
  static constexpr auto JsonFields() { return std::tuple{json::F("on", &CallArgs::on)}; }
};

struct SetArgs {
  std::string k;
  json::RawJson v;
  static constexpr auto JsonFields() { return std::tuple{json::F("k", &SetArgs::k), json::F("v", &SetArgs::v)}; }
};

struct RestartReply {
  bool restart = false;
  static constexpr auto JsonFields() { return std::tuple{json::F("restart", &RestartReply::restart)}; }
};

Result<Outcome> empty(const Status& s) {
  if (!s) return Fail(s.error());
  return Outcome(json::RawJson{"{}"});
}

}  // namespace

Bridge::Bridge(pagebridge::Core::DispatcherSource g, pagebridge::Core::PostFn post, Native& native, Prefs* prefs,
               DeskAPI* desk, Scheduler& scheduler, BridgeTimes times)
    : g_(g), n_(native), prefs_(prefs), desk_(desk), sched_(scheduler), times_(times) {
  // A session call waits until every reset asked before it is done, so it
  // reaches the session the reset made.
  pagebridge::Core::DispatcherSource after_resets = [this, r = pending_, g = std::move(g)] {
    std::unique_lock lock(r->mu);
    if (r->pending != 0) {
      const int64_t began = sched_.clock().Now().count();
      r->done.wait(lock, [&] { return r->pending == 0; });
      LogAs("bridge", "a session call waited " + std::to_string(sched_.clock().Now().count() - began) +
                          " ms for the new session");
    }
    lock.unlock();
    return TraceLockCalls(g ? g() : nullptr, sched_.clock());
  };
  core_ = std::make_unique<pagebridge::Core>(std::move(after_resets), std::move(post), "desk.",
                                             [this](std::string_view m, const json::RawJson& a) { return deskLocal(m, a); });
  core_->OnPage([this] {
    setCall(false);
    handRings();
  });
  core_->OnReset([this] {
    // The page's texts are handled on one thread; a reset closes a whole
    // session and must not hold that thread.
    if (desk_ == nullptr) return;
    {
      std::lock_guard lock(pending_->mu);
      ++pending_->pending;
    }
    auto finished = [r = pending_] {
      {
        std::lock_guard lock(r->mu);
        --r->pending;
      }
      r->done.notify_all();
    };
    if (!resets_.Run([this, finished](std::stop_token) {
          desk_->Reset();
          // The calls of the session just closed ring no more; its stopRing
          // may never have come (the program drops a replaced session's
          // events), and a later page must not be handed them.
          ringStop(std::nullopt);
          finished();
        })) {
      finished();  // the bridge is going: nothing to wait for
    }
  });
  core_->Inline([this](std::string_view m, int64_t id, const json::RawJson& a) { return deskInline(m, id, a); });
  core_->AfterCall([this](std::string_view m, const Outcome& r) { watchLock(m, r); });
}

std::unique_ptr<Bridge> NewBridge(pagebridge::Core::DispatcherSource g, pagebridge::Core::PostFn post, Native& native,
                                  Prefs* prefs, DeskAPI* desk, Scheduler& scheduler) {
  return std::make_unique<Bridge>(std::move(g), std::move(post), native, prefs, desk, scheduler);
}

Bridge::~Bridge() {
  {
    std::lock_guard lock(life_->mu);
    life_->alive = false;
  }
  core_.reset();
  resets_.Stop();
}

Scheduler::TimerId Bridge::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  return sched_.After(delay, [life = life_, fn = std::move(fn)] {
    std::lock_guard lock(life->mu);
    if (life->alive) fn();
  });
}

void Bridge::OnForceLock(std::function<void()> f) {
  std::lock_guard lock(gmu_);
  onForce_ = std::move(f);
}

void Bridge::raise(std::string_view name, std::string_view data) { core_->Event(name, json::RawJson{std::string(data)}); }

void Bridge::Emit(std::string_view name, const json::RawJson& data) {
  if (name == "notify") {
    if (!n_.Visible()) {
      n_.Notify(boolMember(fields(data), "quiet").value_or(false));
      n_.Dot(true);
    }
  } else if (name == "incoming" || name == "gincoming") {
    const bool group = name == "gincoming";
    json::Value d = fields(data);
    const json::Value* kind = member(d, "kind");
    ringStart(group, kind != nullptr && kind->is_string() && kind->as_string() == "video", data);
  } else if (name == "stopRing") {
    ringStop(boolMember(fields(data), "group"));
  }
  core_->Event(name, data);
}

void Bridge::ringStart(bool group, bool video, const json::RawJson& data) {
  std::lock_guard lock(rmu_);
  int64_t number = ++rno_;
  rings_[group] = Ring{number, data};
  rup_ = true;
  ringAt_ = sched_.clock().Now().count();
  if (rtimer_ != 0) sched_.Cancel(rtimer_);
  rtimer_ = after(times_.ringTimeout, [this, number] { ringExpire(number); });
  n_.Ring(true, RingCall{number, video, group});
}

void Bridge::handRings() {
  // Under the ring lock: a stopRing of a call handed here cannot overtake
  // it, so the page never keeps a card of a call that has ended.
  std::lock_guard lock(rmu_);
  for (const auto& [group, ring] : rings_) core_->Event(group ? "gincoming" : "incoming", ring.event);
}

void Bridge::ringStop(std::optional<bool> group) {
  std::lock_guard lock(rmu_);
  if (group) {
    rings_.erase(*group);
  } else {
    rings_.clear();
  }
  if (!rings_.empty()) return;
  if (rtimer_ != 0) {
    sched_.Cancel(rtimer_);
    rtimer_ = 0;
  }
  if (rup_) {
    rup_ = false;
    n_.Ring(false, RingCall{});
  }
}

void Bridge::ringExpire(int64_t number) {
  std::lock_guard lock(rmu_);
  if (number != rno_ || !rup_) return;
  rup_ = false;
  rtimer_ = 0;
  n_.Ring(false, RingCall{});
}

bool Bridge::ringing() {
  std::lock_guard lock(rmu_);
  return !rings_.empty() && sched_.clock().Now().count() - ringAt_ < times_.ringTimeout.count();
}

void Bridge::Activate(std::string_view argument) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = argument.find(':', start);
    parts.push_back(argument.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 3 || parts[0] != "ring") return;
  if (parts[2] != "answer" && parts[2] != "decline") return;
  int64_t number = 0;
  auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), number);
  if (ec != std::errc() || end != parts[1].data() + parts[1].size() || number <= 0) return;
  std::optional<bool> kind;
  {
    std::lock_guard lock(rmu_);
    for (const auto& [group, ring] : rings_) {
      if (ring.number == number) kind = group;
    }
  }
  if (!kind) return;
  raise("deskRing", std::string(R"({"act":")") + std::string(parts[2]) + R"(","group":)" + (*kind ? "true" : "false") + "}");
}

void Bridge::LockNow() {
  int64_t number = ++lockReq_;
  const bool locked = lockd_.load();
  if (locked) answerLockRequests();
  const bool inCall = call_.load();
  LogAs("bridge", "lock request " + std::to_string(number) + (locked ? " (already locked)" : "") +
                      (inCall ? ": waits for the call window to close" : ": the page is told"));
  if (inCall) {
    lockQ_.store(true);
  } else {
    raise("lockNow", "{}");
  }
  armGuard(number);
}

void Bridge::armGuard(int64_t number) {
  after(times_.lockGrace, [this, number] { guard(number); });
}

void Bridge::guard(int64_t number) {
  if (lockDone_.load() >= number || lockReq_.load() != number) return;
  const int64_t now = sched_.clock().Now().count();
  const bool callAlive = call_.load() && now - callAt_.load() < times_.callTTL.count();
  // A ringing call is as busy as an open call window: locking now would
  // reload the page and cut the call before anyone could answer.
  if (callAlive || ringing()) {
    armGuard(number);
    return;
  }
  lockQ_.store(false);
  LogAs("bridge", "lock request " + std::to_string(number) +
                      " was not confirmed in time: the program locks the session and reloads the page");
  if (std::shared_ptr<pagebridge::Dispatcher> d = g_ ? g_() : nullptr) {
    Result<Outcome> r = d->Call("lock", json::RawJson{"{}"}, std::nullopt);
    if (r) watchLock("lock", *r);
  }
  // A call window whose heartbeat ran out still holds the window open; its
  // page would refuse the reload below as it refuses a close.
  setCall(false);
  std::function<void()> hook;
  {
    std::lock_guard lock(gmu_);
    hook = onForce_;
  }
  if (hook) hook();
}

bool Bridge::deskInline(std::string_view m, int64_t id, const json::RawJson& a) {
  if (m != "desk.call") return false;
  Result<CallArgs> args = json::Decode<CallArgs>(a.text.empty() ? "null" : a.text);
  if (!args || !args->on) {
    core_->Reply(-1, id, Fail(pagebridge::ErrNoSuchAction()));
    return true;
  }
  core_->Reply(-1, id, Outcome(json::RawJson{"{}"}));
  if (*args->on) callAt_.store(sched_.clock().Now().count());
  setCall(*args->on);
  return true;
}

void Bridge::setCall(bool on) {
  if (call_.exchange(on) == on) return;
  n_.InCall(on);
  if (!on && lockQ_.exchange(false)) {
    LogAs("bridge", "the call window closed: the waiting lock request goes to the page");
    raise("lockNow", "{}");
  }
}

void Bridge::watchLock(std::string_view m, const Outcome& result) {
  const auto* raw = std::get_if<json::RawJson>(&result);
  if (raw == nullptr) return;
  Result<json::Value> v = json::Parse(raw->text);
  if (!v || !v->is_object()) return;
  if (m == "lock") {
    if (boolMember(*v, "stopped").value_or(false)) setLocked(true);
  } else if (m == "start") {
    setLocked(boolMember(*v, "locked").value_or(false));
  } else if (m == "unlock" || m == "unlockBio") {
    if (!boolMember(*v, "ok").value_or(false)) return;
    // The person proved themselves after the lock was asked for: forcing
    // it later would lock them out of the chats they just opened.
    answerLockRequests();
    setLocked(false);
  }
}

void Bridge::answerLockRequests() {
  int64_t req = lockReq_.load();
  int64_t done = lockDone_.load();
  while (done < req && !lockDone_.compare_exchange_weak(done, req)) {
  }
}

void Bridge::setLocked(bool on) {
  lockd_.store(on);
  if (on) {
    answerLockRequests();
    ringStop(std::nullopt);
  }
  n_.Locked(on);
}

Result<Outcome> Bridge::deskLocal(std::string_view m, const json::RawJson& a) {
  if (desk_ == nullptr) return Fail(pagebridge::ErrNoSuchAction());
  if (m == "desk.set") {
    Result<SetArgs> args = json::Decode<SetArgs>(a.text.empty() ? "null" : a.text);
    Result<json::Value> doc = json::Parse(a.text);
    if (!args || args->k.empty() || !doc || !doc->is_object()) return Fail(pagebridge::ErrNoSuchAction());
    json::Value value;
    if (!args->v.text.empty()) {
      Result<json::Value> parsed = json::Parse(args->v.text);
      if (parsed) value = std::move(*parsed);
    }
    return empty(desk_->Set(args->k, value));
  }
  if (m == "desk.info") return Outcome(desk_->Info());
  if (m == "desk.wipe") return empty(desk_->Wipe());
  if (m == "desk.toChip") return empty(desk_->ToChip());
  if (m == "desk.toKeyring") return empty(desk_->ToKeyring());
  if (m == "desk.uninstall") return empty(desk_->Uninstall());
  if (m == "desk.updateNow") {
    Result<bool> restart = desk_->UpdateNow();
    if (!restart) return Fail(restart.error());
    return Outcome(json::RawJson{json::Encode(RestartReply{*restart})});
  }
  return Fail(pagebridge::ErrNoSuchAction());
}

}  // namespace zelvo::desktop
