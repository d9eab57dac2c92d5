// Chat timers, read marks and read receipts, and the one-second sweep.
#include <algorithm>
#include <limits>
#include <mutex>

#include "core/account/hello.h"
#include "core/errors.h"
#include "core/ids.h"
#include "engine/calls/group_call_desk.h"
#include "engine/chats/chat_desk.h"
#include "engine/chats/timer_texts.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/groups/group_desk.h"
#include "engine/groups/group_queues.h"
#include "engine/media/media_queue.h"
#include "engine/sync/own_sync.h"
#include "engine/wire/fanout.h"
#include "engine/wire/held_list.h"
#include "engine/wire/reachability.h"
#include "engine/wire/receiver.h"
#include "i18n/render.h"

namespace zelvo::engine {
namespace {

// The earliest moment a line of `chat` expires.
UnixMillis NextExpiry(const core::Chat& chat) {
  // A chat without lines gives the largest time, so sweep then passes it by until its sweepAt_
  // entry changes.
  UnixMillis next(std::numeric_limits<int64_t>::max());
  for (const core::Msg& m : chat.Msgs) next = std::min(next, m.ExpiresAt());
  return next;
}

}  // namespace

// Checks the value, then hands group and notes chats to their desks; only a contact's timer is set
// here. The contact gets a "timer" body and the own chat a system line. A failed send is returned
// to the caller, but the new timer and the line stay.
Status Engine::SetTimer(std::string_view chat_key, int64_t seconds) {
  if (!core::ValidTimer(seconds)) return Fail(ErrTimerBad());
  const std::string key(chat_key);
  std::lock_guard lock(mu_);
  // A group key is the group's ID behind one leading character, which substr drops.
  if (GroupOf(key)) return groupDesk_->setGroupTimer(std::string_view(key).substr(1), seconds);
  if (key == kSelfChat) return chatDesk_->setSelfTimer(seconds);
  Result<std::shared_ptr<core::Contact>> c = rec_.contact(key);
  if (!c) return Fail(c.error());
  // Asked before anything changes, so a refusal leaves the timer and the history as they were.
  if (Status s = fanout_->writable(**c); !s) return s;
  (*c)->Timer = seconds;
  core::Body b = core::NewBody("timer", clock_.Now());
  b.Timer = seconds;
  core::Msg line;
  // The local line takes the ID and time of the body that is sent, so both name the same event.
  line.ID = b.ID;
  line.At = b.At;
  line.Mine = true;
  line.SysK = TimerLine(seconds, true);
  // The rendered Russian text is kept beside the key it came from.
  line.Sys = i18n::Render("ru", line.SysK);
  rec_.chat(key).Add(std::move(line));
  (void)rec_.saveChat(key);
  Status sent = sync_->sendAll(**c, b);
  chatDesk_->changedLater(key);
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
  if (Status s = rec_.saveAcc(); !s) return s;
  // The new value is announced only once it has been stored.
  sync_->syncMe();
  return {};
}

// Marks the lines of a chat as seen, tells the user's own devices and, where due, the peer. A chat
// where nothing became seen causes no sync, no body and no change call.
void Engine::MarkOpened(std::string_view chat_key) {
  const std::string key(chat_key);
  std::function<void(const std::string&)> on_change;
  {
    std::lock_guard lock(mu_);
    // True when lines became seen.
    const bool seen_now = [&] {
      if (GroupOf(key)) return groupDesk_->markGroupOpened(std::string_view(key).substr(1));
      std::shared_ptr<core::Contact> c = acc_.ContactByID(key);
      if (!c) return false;
      core::Chat& ch = rec_.chat(key);
      const std::vector<std::string> opened = ch.OpenedByMe(clock_.Now());
      if (opened.empty()) return false;
      // A peer always learns when its timed lines were seen, since their
      // timers start on both sides; the others only with read receipts on.
      std::vector<std::string> marks;
      for (const std::string& id : opened) {
        const core::Msg* m = ch.Find(id);
        // With receipts off and opened lines a (no TTL) and b (TTL 60), only b goes into marks.
        if (acc_.ReadReceipts || (m != nullptr && m->TTL > 0)) marks.push_back(id);
      }
      (void)rec_.saveChat(key);
      core::Sync read;
      read.Op = "read";
      // The own devices get just the last opened ID, whatever the receipts setting is.
      read.Ref = opened.back();
      (void)sync_->syncChat(key, std::move(read));
      // With no marks the peer is sent nothing, yet the unread count fell, so the answer is still
      // true.
      if (marks.empty()) return true;
      core::Body seen = core::NewBody("seen", clock_.Now());
      seen.Seen = std::move(marks);
      (void)fanout_->enqueue(*c, seen, 0);
      return true;
    }();
    if (!seen_now) return;
    // Copied under the lock but called after it is released, so the hook can call engine methods
    // that take mu_ themselves.
    on_change = hooks_.OnChange;
  }
  // The chat's unread count went down: the lists that show it are told.
  if (on_change) on_change(key);
}

// Does the timed clean-up in one pass under the lock and gathers the keys of the chats it touched.
// The change calls and DropGone come after the lock is released.
void ChatDesk::sweep() {
  std::vector<std::string> keys;
  std::vector<GonePair> gone;
  {
    std::lock_guard lock(e_.mu_);
    if (e_.closed_) return;
    const UnixMillis now = e_.clock_.Now();
    for (auto& [key, ch] : e_.chats_) {
      // Skips a chat whose earliest expiry is still ahead, which saves walking its lines on each
      // pass. A line that comes to expire sooner is noticed only once the entry in sweepAt_ is
      // lowered or erased.
      if (auto at = sweepAt_.find(key); at != sweepAt_.end() && now < at->second) continue;
      std::vector<core::Msg> removed = ch.Sweep(now);
      if (!removed.empty()) {
        for (const core::Msg& m : removed) {
          // The removed lines are the last holders of these media IDs here, so the files go now.
          if (m.HasFile()) e_.media_->delMedia(key, m.ID);
        }
        (void)e_.rec_.saveChat(key);
        keys.push_back(key);
      }
      // Computed after the removal, from the lines that remain.
      sweepAt_.insert_or_assign(key, NextExpiry(ch));
    }
    for (std::string& key : sendPlanned()) keys.push_back(std::move(key));
    e_.gq_->Prune();
    e_.recv_->pruneGone();
    e_.held_->Prune();
    // A change that belongs to no single chat is reported with an empty key.
    if (e_.groupDesk_->expireAsked()) keys.emplace_back();
    if (e_.groupDesk_->pruneRequests()) keys.emplace_back();
    const UnixSeconds now_s = ToSeconds(now);
    if (e_.acc_.ExpireInvites(now_s)) (void)e_.rec_.saveAcc();
    closeInviteBoxes();
    const std::vector<std::string> dropped = core::ExpirePending(e_.acc_, now_s);
    // dropLocal erases from chats_, so it must stay outside the loop above that walks the same
    // map.
    for (const std::string& id : dropped) dropLocal(id);
    if (!dropped.empty()) {
      (void)e_.rec_.saveAcc();
      keys.emplace_back();
    }
    for (std::string& key : e_.groupCalls_->Sweep()) keys.push_back(std::move(key));
    gone = e_.reach_->Sweep();
  }
  e_.reach_->DropGone(gone);
  for (const std::string& key : keys) changed(key);
}

}  // namespace zelvo::engine
