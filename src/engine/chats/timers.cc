// Chat timers, read marks and read receipts, and the one-second sweep.
#include <algorithm>
#include <limits>
#include <mutex>

#include "core/account/hello.h"
#include "core/errors.h"
#include "core/ids.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/chats/timer_texts.h"
#include "i18n/render.h"
#include "engine/sync/own_sync.h"

namespace zelvo::engine {
namespace {

bool GroupKey(std::string_view chat) { return chat.size() == 33 && chat[0] == 'g'; }

// The earliest moment a line of `chat` expires.
UnixMillis NextExpiry(const core::Chat& chat) {
  UnixMillis next(std::numeric_limits<int64_t>::max());
  for (const core::Msg& m : chat.Msgs) next = std::min(next, m.ExpiresAt());
  return next;
}

}  // namespace

Status Engine::SetTimer(std::string_view chat_key, int64_t seconds) {
  if (!core::ValidTimer(seconds)) return Fail(ErrTimerBad());
  const std::string key(chat_key);
  std::lock_guard lock(mu_);
  if (GroupKey(key)) return setGroupTimer(std::string_view(key).substr(1), seconds);
  if (key == kSelfChat) return setSelfTimer(seconds);
  Result<std::shared_ptr<core::Contact>> c = contact(key);
  if (!c) return Fail(c.error());
  if (Status s = writable(**c); !s) return s;
  (*c)->Timer = seconds;
  core::Body b = core::NewBody("timer", clock_.Now());
  b.Timer = seconds;
  core::Msg line;
  line.ID = b.ID;
  line.At = b.At;
  line.Mine = true;
  line.SysK = TimerLine(seconds, true);
  line.Sys = i18n::Render("ru", line.SysK);
  chat(key).Add(std::move(line));
  (void)saveChat(key);
  Status sent = sync_->sendAll(**c, b);
  changedLater(key);
  return sent;
}

bool Engine::ReadReceipts() {
  std::lock_guard lock(mu_);
  return acc_.ReadReceipts;
}

Status Engine::SetReadReceipts(bool on) {
  std::lock_guard lock(mu_);
  if (!acc_.Primary()) return Fail(core::ErrNotPrimary());
  acc_.ReadReceipts = on;
  if (Status s = saveAcc(); !s) return s;
  sync_->syncMe();
  return {};
}

void Engine::MarkOpened(std::string_view chat_key) {
  const std::string key(chat_key);
  std::lock_guard lock(mu_);
  if (GroupKey(key)) {
    markGroupOpened(std::string_view(key).substr(1));
    return;
  }
  std::shared_ptr<core::Contact> c = acc_.ContactByID(key);
  if (!c) return;
  core::Chat& ch = chat(key);
  const std::vector<std::string> opened = ch.OpenedByMe(clock_.Now());
  if (opened.empty()) return;
  // A peer always learns when its timed lines were seen, since their
  // timers start on both sides; the others only with read receipts on.
  std::vector<std::string> marks;
  for (const std::string& id : opened) {
    const core::Msg* m = ch.Find(id);
    if (acc_.ReadReceipts || (m != nullptr && m->TTL > 0)) marks.push_back(id);
  }
  (void)saveChat(key);
  core::Sync read;
  read.Op = "read";
  read.Ref = opened.back();
  (void)sync_->syncChat(key, std::move(read));
  if (marks.empty()) return;
  core::Body seen = core::NewBody("seen", clock_.Now());
  seen.Seen = std::move(marks);
  (void)enqueue(*c, seen, 0);
}

void Engine::sweep() {
  std::vector<std::string> keys;
  std::vector<GonePair> gone;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    const UnixMillis now = clock_.Now();
    for (auto& [key, ch] : chats_) {
      if (auto at = sweepAt_.find(key); at != sweepAt_.end() && now < at->second) continue;
      std::vector<core::Msg> removed = ch.Sweep(now);
      if (!removed.empty()) {
        for (const core::Msg& m : removed) {
          if (m.HasFile()) delMedia(key, m.ID);
        }
        (void)saveChat(key);
        keys.push_back(key);
      }
      sweepAt_.insert_or_assign(key, NextExpiry(ch));
    }
    for (std::string& key : sendPlanned()) keys.push_back(std::move(key));
    gq_.Prune();
    pruneGone();
    held_.Prune();
    if (expireAsked()) keys.emplace_back();
    if (pruneRequests()) keys.emplace_back();
    const UnixSeconds now_s = ToSeconds(now);
    if (acc_.ExpireInvites(now_s)) (void)saveAcc();
    closeInviteBoxes();
    const std::vector<std::string> dropped = core::ExpirePending(acc_, now_s);
    for (const std::string& id : dropped) dropLocal(id);
    if (!dropped.empty()) {
      (void)saveAcc();
      keys.emplace_back();
    }
    for (std::string& key : groupCalls_.Sweep()) keys.push_back(std::move(key));
    gone = reach_.Sweep();
  }
  reach_.DropGone(gone);
  for (const std::string& key : keys) changed(key);
}

}  // namespace zelvo::engine
