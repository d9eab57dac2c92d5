// One-to-one calls in the chats: the call line and its merge rule, the end
// of a call as the calls hub reports it, the notice that a call was
// answered here, and the "call" records of the own other devices.
#include <algorithm>
#include <mutex>

#include "base/log.h"
#include "engine/calls/call_book.h"
#include "engine/calls/call_desk.h"
#include "engine/calls/group_call_desk.h"
#include "engine/chats/chat_desk.h"
#include "engine/engine.h"
#include "engine/sync/own_sync.h"
#include "engine/wire/receiver.h"

namespace zelvo::engine {
namespace {

core::Sync CallRecord(std::string_view call_id, const core::CallNote& note) {
  core::Sync s;
  s.Op = "call";
  s.Ref = std::string(call_id);
  s.Call = note;
  return s;
}

}  // namespace

// Sends the own devices a record while the call still runs; no chat line or log entry is made
// here. The send is given up after kAnsweredSyncMs, and a failure is only logged.
void Engine::CallAnswered(std::string_view chat_key, std::string_view call_id, std::string_view kind) {
  const std::string key(chat_key);
  std::lock_guard lock(mu_);
  const core::CallNote note{.Kind = CallKind(kind), .Why = "answered"};
  if (Status s = sync_->syncChatUntil(key, nowMs() + kAnsweredSyncMs, CallRecord(call_id, note)); !s) {
    Log("«принят здесь» моим устройствам не ушло: " + s.error().Message());
  }
}

void Engine::CallEnded(std::string_view chat_key, std::string_view call_id, core::CallNote note) {
  CallEndedAt(chat_key, call_id, 0, std::move(note));
}

void Engine::CallEndedAt(std::string_view chat_key, std::string_view call_id, int64_t start_ms, core::CallNote note) {
  const std::string key(chat_key);
  const std::string id(call_id);
  note.Kind = CallKind(note.Kind);
  // A talk time below zero (the hub's clock stepped back) would put the
  // call's start in the future and the record past every receiver's check.
  note.Dur = std::max<int64_t>(note.Dur, 0);
  {
    std::lock_guard lock(mu_);
    const int64_t now = nowMs();
    // A start that is missing or lies in the future is worked out from the talk time: with now at
    // 1,000,000 ms and 65 s of talk it becomes 935,000.
    const int64_t start = start_ms > 0 && start_ms <= now ? start_ms : now - note.Dur * 1'000;
    if (std::shared_ptr<core::Contact> c = acc_.ContactByID(key); c && !c->Group) {
      callBook_->Add(CallEntry{.ID = id,
                        .Chat = key,
                        .Kind = note.Kind,
                        .Out = note.Out,
                        .Res = CallResult(note),
                        .At = start,
                        .Dur = note.Dur});
    }
    // The line is stamped with the end of the call, while the log entry above carries its start.
    if (calls_->callLine(key, id, now, note)) (void)rec_.saveChat(key);
    if (Status s = sync_->syncChat(key, CallRecord(id, note)); !s) {
      Log("строка звонка моим устройствам не ушла: " + s.error().Message());
    }
  }
  // Called after the block above has released the lock.
  chatDesk_->changed(key);
}

bool CallDesk::callLine(const std::string& key, const std::string& call_id, int64_t at, const core::CallNote& note) {
  core::Chat& ch = e_.rec_.chat(key);
  if (core::Msg* m = ch.Find(call_id)) {
    // A missed note never alters an existing line, nor does a call note touch a message of another
    // sort with the same ID.
    if (!m->Call || note.Missed) return false;
    if (m->Call->Missed) {
      m->Call = note;
      return true;
    }
    // Repeated reports can only lengthen the talk: after 30 s, 20 s changes nothing and 45 s is
    // taken. The other fields and the line's time stay.
    if (m->Call->Dur >= note.Dur) return false;
    m->Call->Dur = note.Dur;
    return true;
  }
  core::Msg line;
  line.ID = call_id;
  line.At = at;
  line.Call = note;
  return ch.Add(std::move(line));
}

std::vector<std::function<void()>> CallDesk::applyCall(const core::Sync& s) {
  if (!s.G.empty()) return e_.groupCalls_->ApplySync(s);
  if (!s.Call) return {};
  auto found = e_.sync_->chatOf(s.Peer, s.G);
  // Unknown, group-only and hidden chats end here, before a line or callback is made.
  if (!found || !found->contact || found->contact->Group || e_.rec_.cp(found->chat).Hidden) return {};
  const std::string key = found->chat;
  const core::CallNote& note = *s.Call;
  const int64_t now = e_.nowMs();
  // "answered" is what CallAnswered sends at pick-up, so the call has not ended and there is no
  // line to write yet.
  if (note.Why != "answered") {
    // Uses the receiver's time only when it is set and earlier than now, so the line is never
    // dated in the future.
    const int64_t at = e_.recv_->rxOwn_.at > 0 && e_.recv_->rxOwn_.at < now ? e_.recv_->rxOwn_.at : now;
    if (callLine(key, s.Ref, at, note)) (void)e_.rec_.saveChat(key);
  }
  const core::CallSig sig{.ID = s.Ref, .Op = "elsewhere", .Kind = note.Kind, .Reason = note.Why};
  // The work for the host is returned, not run, because the engine lock is held here. The
  // contact's view is taken now, under the lock, and copied into the callback; both callbacks hold
  // `this`, so the desk must outlive them.
  return {[this, view = e_.chatDesk_->snap(*found->contact), sig] {
            if (e_.hooks_.OnCall) e_.hooks_.OnCall(view, sig);
          },
          [this, key] { e_.chatDesk_->changed(key); }};
}

}  // namespace zelvo::engine
