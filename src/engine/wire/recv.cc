// The receive loop: long polls of the own mailbox, each batch applied under
// the engine lock and acknowledged only when every write of it reached the
// store; and the application of one received envelope.
#include <algorithm>
#include <mutex>
#include <utility>

#include "base/log.h"
#include "core/devices/devroute.h"
#include "core/devices/steps.h"
#include "core/errors.h"
#include "engine/chats/timer_texts.h"
#include "engine/devices/device_desk.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/groups/group_queues.h"
#include "engine/wire/fanout.h"
#include "engine/wire/held_list.h"
#include "engine/wire/key_care.h"
#include "engine/wire/receiver.h"
#include "i18n/render.h"

namespace zelvo::engine {
namespace {

// Which cursor a batch may move to, and up to which ID it is acknowledged.
// The relay's word is checked against what it sent: the cursor never goes
// back, never beyond the highest ID received, and a "last" that disagrees
// with the IDs is not followed.
struct Cursor {
  int64_t next = 0;  // the stored cursor after the batch
  bool ack = false;  // acknowledge up to `next`
  bool consistent = true;
};

Cursor NextCursor(int64_t after, const store::GetReply& reply) {
  Cursor c{.next = after};
  if (reply.packets.empty()) {
    c.consistent = reply.last == after;
    return c;
  }
  int64_t highest = after;
  for (const store::Packet& p : reply.packets) highest = std::max(highest, p.ID);
  c.consistent = reply.last == highest;
  c.next = highest;
  c.ack = highest > after;
  return c;
}

}  // namespace

void Receiver::waitGone(std::stop_token stop, int64_t since) {
  const int64_t grace = e_.options_.box_gone_grace.count();
  while (!stop.stop_requested()) {
    const int64_t remaining = grace - (e_.nowMs() - since);
    if (remaining <= 0) return;
    e_.sleepCtx(stop, std::min(e_.options_.tick, std::chrono::milliseconds(remaining)));
  }
}

bool Receiver::ensureBox(std::stop_token stop) {
  std::optional<store::Client> relay;
  Secret secret;
  {
    std::lock_guard lock(e_.mu_);
    if (!e_.acc_.Primary()) {
      boxOK_ = !e_.acc_.Unlinked;
      return boxOK_;
    }
    if (boxOK_) return true;
    relay = e_.client("");
    secret = e_.acc_.BoxSecret;
  }
  if (!relay->BoxOpen(stop, secret.view())) return false;
  std::lock_guard lock(e_.mu_);
  boxOK_ = true;
  return true;
}

void Receiver::receiveLoop(std::stop_token stop) {
  int64_t gone_since = 0;  // Unix ms of the first gone report; 0 = none
  // The relay alone said the mailbox is gone and that was told: the loop
  // reads on at the grace's pace, so that the phone's own unlink and the
  // mailbox coming back are still heard.
  bool said_gone = false;
  while (!stop.stop_requested()) {
    if (!ensureBox(stop)) {
      e_.sleepCtx(stop, e_.options_.retry);
      continue;
    }
    bool passive = e_.passive_.load();
    if (passive) {
      (void)e_.wake_.Wait(stop, e_.options_.passive_wait);
      if (stop.stop_requested()) return;
      passive = e_.passive_.load();
    } else {
      (void)e_.wake_.Take();
    }
    std::optional<store::Client> relay;
    Secret secret;
    int64_t after = 0;
    bool linked = false;
    // The poll's own stop: ended with the loop's, or alone by SetPassive.
    std::stop_source poll;
    std::stop_callback follow(stop, [&poll] { poll.request_stop(); });
    {
      std::lock_guard lock(e_.mu_);
      if (e_.closed_) return;
      relay = e_.client("");
      secret = e_.acc_.BoxSecret;
      after = e_.s_.After;
      linked = !e_.acc_.Primary();
      pollEnd_ = poll;
    }
    Result<store::GetReply> got = relay->Get(poll.get_token(), secret.view(), after, !passive);
    {
      std::lock_guard lock(e_.mu_);
      pollEnd_.reset();
    }
    if (stop.stop_requested()) return;
    if (poll.stop_requested()) continue;  // cut short by SetPassive
    if (!got) {
      const Error& err = got.error();
      if (err.Is(core::ErrNoBox()) && linked) {
        if (!err.Is(core::ErrBoxGone())) {
          gone_since = 0;
          e_.sleepCtx(stop, e_.options_.retry);
        } else if (gone_since == 0) {
          gone_since = e_.nowMs();
          waitGone(stop, gone_since);
        } else if (e_.nowMs() - gone_since >= e_.options_.box_gone_grace.count()) {
          if (!said_gone) {
            std::lock_guard lock(e_.mu_);
            e_.devs_->boxGone(GoneBox::kOwn);
            said_gone = true;
          }
          gone_since = e_.nowMs();
          waitGone(stop, gone_since);
        } else {
          waitGone(stop, gone_since);
        }
      } else if (err.Is(core::ErrNoBox())) {
        // The relay lost the mailbox: it is opened again and read from its
        // start, since the relay may have numbered it anew.
        std::lock_guard lock(e_.mu_);
        boxOK_ = false;
        e_.s_.After = 0;
        e_.saveState();
      } else {
        e_.sleepCtx(stop, e_.options_.retry);
        if (passive) e_.wake_.Raise();
      }
      continue;
    }
    const bool stale = !got->packets.empty() && NextCursor(after, *got).next == after;
    if (!take(stop, *relay, secret, *got)) {
      Log("приём остановлен: не удалось сохранить полученное");
      return;
    }
    {
      std::lock_guard lock(e_.mu_);
      e_.devs_->netOK(e_.nowMs());
      e_.devs_->boxAnswered(GoneBox::kOwn);
    }
    polled_.store(true);
    gone_since = 0;
    said_gone = false;
    // A relay that hands out only messages already taken is not asked again
    // at once.
    if (stale) e_.sleepCtx(stop, e_.options_.retry);
  }
}

bool Receiver::take(std::stop_token stop, const store::Client& relay, const Secret& secret,
                  const store::GetReply& reply) {
  nGot_.fetch_add(static_cast<int64_t>(reply.packets.size()));
  std::vector<std::function<void()>> callbacks;
  std::vector<Notice> notices;
  std::function<void(const Notice&)> on_notify;
  std::function<void(const Error&)> on_broken;
  Cursor cursor;
  bool good = false;
  {
    std::lock_guard lock(e_.mu_);
    const auto held_from = std::chrono::steady_clock::now();
    if (e_.broken_.load() || e_.closed_) return false;
    const uint64_t fails = e_.st_->Fails();
    e_.st_->FreezeOnFail(true);
    hw_ = HeldWrites{};
    for (const store::Packet& p : reply.packets) {
      if (auto cb = receiveEnv(p.Data, 0)) callbacks.push_back(std::move(cb));
    }
    // An envelope may have made held ones openable, and one opened from
    // the held list may do so again.
    while (e_.held_->Due()) {
      for (auto& cb : e_.held_->Retry()) callbacks.push_back(std::move(cb));
    }
    writeHeld();
    hw_.reset();
    e_.held_->Flush();
    BoxCursor box = e_.keys_->boxCursor(secret);
    cursor = NextCursor(box.get(), reply);
    if (!cursor.consistent) {
      Log("ответ сервера не сходится с номерами сообщений: last " + std::to_string(reply.last) +
          ", курсор " + std::to_string(cursor.next));
    }
    box.set(cursor.next);
    e_.saveState();
    e_.st_->FreezeOnFail(false);
    notices = std::exchange(notes_, {});
    on_notify = e_.hooks_.OnNotify;
    good = e_.st_->Fails() == fails && !e_.closed_;
    if (!good) {
      box.restore();
      if (!e_.closed_) {
        e_.st_->Freeze();
        e_.broken_.store(true);
        on_broken = e_.hooks_.OnBroken;
      }
    }
    const int64_t held_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - held_from).count();
    ++batchLock_.batches;
    batchLock_.total_ns += held_ns;
    batchLock_.max_ns = std::max(batchLock_.max_ns, held_ns);
  }
  if (!good) {
    if (on_broken) on_broken(ErrStoreFrozen());
    return false;
  }
  if (cursor.ack) (void)relay.Ack(stop, secret.view(), cursor.next);
  for (auto& cb : callbacks) cb();
  if (!notices.empty() && on_notify) {
    auto loud = std::find_if(notices.rbegin(), notices.rend(), [](const Notice& n) { return !n.Quiet; });
    on_notify(loud != notices.rend() ? *loud : notices.back());
  }
  return true;
}

void Receiver::recvDone() {
  if (!rq_) return;
  BatchMarks q = std::move(*rq_);
  rq_.reset();
  if (!q.rows.empty() || q.drop) {
    // Rows sealed with the account's newest ratchets: the account, and the
    // chats its ratchets answer for, reach the store before them.
    if (hw_) writeHeld();
    if (!e_.rec_.writeAcc()) return;  // counted: the batch fails
  } else if (q.acc) {
    if (!e_.rec_.saveAcc()) return;  // written now, or at the batch's commit
  }
  if (!q.rows.empty() || q.drop) {
    const bool more = !q.rows.empty();
    for (Outgoing& r : q.rows) e_.fanout_->out_.push_back(std::move(r));
    (void)e_.fanout_->saveOutbox();
    if (more) e_.kick_.Raise();
  }
  if (q.pend) e_.gq_->SavePending();
  if (q.oldq) e_.gq_->SaveOld();
}

void Receiver::writeHeld() {
  HeldWrites w = std::exchange(*hw_, {});
  if (w.prefs) (void)e_.st_->Put("prefs", e_.p_);
  for (const std::string& key : w.chats) {
    // A chat deleted later in the batch stays deleted.
    if (auto it = e_.chats_.find(key); it != e_.chats_.end()) (void)e_.st_->Put("chat-" + key, it->second);
  }
  if (w.acc) (void)e_.rec_.writeAcc();
}


void Receiver::markOutbox() {
  if (rq_) {
    rq_->drop = true;
    return;
  }
  (void)e_.fanout_->saveOutbox();
}

}  // namespace zelvo::engine
