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
#include "engine/wire/fanout.h"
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

void Engine::waitGone(std::stop_token stop, int64_t since) {
  while (!stop.stop_requested()) {
    const int64_t remaining = kBoxGoneGraceMs - (nowMs() - since);
    if (remaining <= 0) return;
    sleepCtx(stop, std::min(options_.tick, milliseconds(remaining)));
  }
}

void Engine::receiveLoop(std::stop_token stop) {
  int64_t gone_since = 0;  // Unix ms of the first gone report; 0 = none
  while (!stop.stop_requested()) {
    if (!ensureBox(stop)) {
      sleepCtx(stop, options_.retry);
      continue;
    }
    bool passive = passive_.load();
    if (passive) {
      (void)wake_.Wait(stop, options_.passive_wait);
      if (stop.stop_requested()) return;
      passive = passive_.load();
    } else {
      (void)wake_.Take();
    }
    std::optional<store::Client> relay;
    Secret secret;
    int64_t after = 0;
    bool linked = false;
    // The poll's own stop: ended with the loop's, or alone by SetPassive.
    std::stop_source poll;
    std::stop_callback follow(stop, [&poll] { poll.request_stop(); });
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      relay = client("");
      secret = acc_.BoxSecret;
      after = s_.After;
      linked = !acc_.Primary();
      pollEnd_ = poll;
    }
    Result<store::GetReply> got = relay->Get(poll.get_token(), secret.view(), after, !passive);
    {
      std::lock_guard lock(mu_);
      pollEnd_.reset();
    }
    if (stop.stop_requested()) return;
    if (poll.stop_requested()) continue;  // cut short by SetPassive
    if (!got) {
      const Error& err = got.error();
      if (err.Is(core::ErrNoBox()) && linked) {
        if (!err.Is(core::ErrBoxGone())) {
          gone_since = 0;
          sleepCtx(stop, options_.retry);
        } else if (gone_since == 0) {
          gone_since = nowMs();
          waitGone(stop, gone_since);
        } else if (nowMs() - gone_since >= kBoxGoneGraceMs) {
          std::lock_guard lock(mu_);
          boxOK_ = false;
          devs_->unlinkedNow(UnlinkCause::kBoxGone);
          return;
        } else {
          waitGone(stop, gone_since);
        }
      } else if (err.Is(core::ErrNoBox())) {
        // The relay lost the mailbox: it is opened again and read from its
        // start, since the relay may have numbered it anew.
        std::lock_guard lock(mu_);
        boxOK_ = false;
        s_.After = 0;
        saveState();
      } else {
        sleepCtx(stop, options_.retry);
        if (passive) Fetch();
      }
      continue;
    }
    const bool stale = !got->packets.empty() && NextCursor(after, *got).next == after;
    if (!take(stop, *relay, secret, *got)) {
      Log("приём остановлен: не удалось сохранить полученное");
      return;
    }
    {
      std::lock_guard lock(mu_);
      devs_->netOK(nowMs());
    }
    polled_.store(true);
    gone_since = 0;
    // A relay that hands out only messages already taken is not asked again
    // at once.
    if (stale) sleepCtx(stop, options_.retry);
  }
}

bool Engine::take(std::stop_token stop, const store::Client& relay, const Secret& secret,
                  const store::GetReply& reply) {
  nGot_.fetch_add(static_cast<int64_t>(reply.packets.size()));
  std::vector<std::function<void()>> callbacks;
  std::vector<Notice> notices;
  std::function<void(const Notice&)> on_notify;
  std::function<void(const Error&)> on_broken;
  Cursor cursor;
  bool good = false;
  {
    std::lock_guard lock(mu_);
    const auto held_from = std::chrono::steady_clock::now();
    if (broken_.load() || closed_) return false;
    const uint64_t fails = st_->Fails();
    st_->FreezeOnFail(true);
    hw_ = HeldWrites{};
    for (const store::Packet& p : reply.packets) {
      if (auto cb = receiveEnv(p.Data, 0)) callbacks.push_back(std::move(cb));
    }
    // An envelope may have made held ones openable, and one opened from
    // the held list may do so again.
    while (held_.Due()) {
      for (auto& cb : held_.Retry()) callbacks.push_back(std::move(cb));
    }
    writeHeld();
    hw_.reset();
    held_.Flush();
    BoxCursor box = boxCursor(secret);
    cursor = NextCursor(box.get(), reply);
    if (!cursor.consistent) {
      Log("ответ сервера не сходится с номерами сообщений: last " + std::to_string(reply.last) +
          ", курсор " + std::to_string(cursor.next));
    }
    box.set(cursor.next);
    saveState();
    st_->FreezeOnFail(false);
    notices = std::exchange(notes_, {});
    on_notify = OnNotify;
    good = st_->Fails() == fails && !closed_;
    if (!good) {
      box.restore();
      if (!closed_) {
        st_->Freeze();
        broken_.store(true);
        on_broken = OnBroken;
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

void Engine::recvDone() {
  if (!rq_) return;
  BatchMarks q = std::move(*rq_);
  rq_.reset();
  if (!q.rows.empty() || q.drop) {
    // Rows sealed with the account's newest ratchets: the account, and the
    // chats its ratchets answer for, reach the store before them.
    if (hw_) writeHeld();
    if (!writeAcc()) return;  // counted: the batch fails
  } else if (q.acc) {
    if (!saveAcc()) return;  // written now, or at the batch's commit
  }
  if (!q.rows.empty() || q.drop) {
    const bool more = !q.rows.empty();
    for (Outgoing& r : q.rows) fanout_->out_.push_back(std::move(r));
    (void)fanout_->saveOutbox();
    if (more) Kick();
  }
  if (q.pend) gq_.SavePending();
  if (q.oldq) gq_.SaveOld();
}

void Engine::writeHeld() {
  HeldWrites w = std::exchange(*hw_, {});
  if (w.prefs) (void)st_->Put("prefs", p_);
  for (const std::string& key : w.chats) {
    // A chat deleted later in the batch stays deleted.
    if (auto it = chats_.find(key); it != chats_.end()) (void)st_->Put("chat-" + key, it->second);
  }
  if (w.acc) (void)writeAcc();
}


void Engine::markOutbox() {
  if (rq_) {
    rq_->drop = true;
    return;
  }
  (void)fanout_->saveOutbox();
}

}  // namespace zelvo::engine
