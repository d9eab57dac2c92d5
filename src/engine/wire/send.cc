// The send loop: passes over a copy of the outbox, posting rows per relay
// host in batches where the relay allows, settling each row by its result.
#include <algorithm>
#include <mutex>
#include <set>

#include "core/errors.h"
#include "engine/devices/device_desk.h"
#include "engine/engine.h"
#include "engine/wire/fanout.h"
#include "engine/wire/reachability.h"
#include "engine/wire/send_loop.h"
#include "engine/wire/send_pass.h"
#include "store/relay_errors.h"

namespace zelvo::engine {
namespace {

// Dev.v tells the account's own rows apart: 0 is the phone, any other value a linked device, which
// result() treats differently when its mailbox is gone.
bool ForPhone(const Outgoing& r) { return r.Contact == kOwnContact && r.Dev.v == 0; }
bool ForContact(const Outgoing& r) { return !r.Contact.empty() && r.Contact != kOwnContact; }
// One key per mailbox of a host, so a refusal blocks that mailbox alone and not the rest of its
// host.
std::string SkipKey(const Outgoing& r) { return r.Host + "|" + std::string(r.Box.begin(), r.Box.end()); }

}  // namespace

// Yields a pause only for a busy rate error; every other error leaves the wait to the backoff. A
// relay that names no positive time gets the default, and the cap holds in both cases.
std::optional<milliseconds> RatePause(const Error& e) {
  const auto* rate = e.As<store::RateError>();
  if (rate == nullptr || !rate->Busy()) return std::nullopt;
  milliseconds pause = rate->After() > std::chrono::seconds(0) ? milliseconds(rate->After()) : kRatePauseDefault;
  return std::min(pause, kRatePauseMax);
}

// Over a pass the longest pause wins, whatever the order in which the errors came in.
void SendRound::note(const Error& e) {
  failed = true;
  if (auto p = RatePause(e); p && *p > pause) pause = *p;
}

// Three waits are possible: kSendWait after a clean pass, the relay's own pause after a rate
// error, else the backoff. The first failure waits kSendWait, and the backoff grows only after
// that wait, so the second failure in a row is the first to wait longer. A clean pass or a rate
// pause starts it over.
void SendLoop::sendLoop(std::stop_token stop) {
  milliseconds backoff = kSendWait;
  store::SinglePuts singles(e_.clock_);
  while (!stop.stop_requested()) {
    std::vector<Outgoing> rows;
    {
      std::lock_guard lock(e_.mu_);
      // Rows with a deadline go first, and each group keeps its outbox order. The copies let the
      // posts run without the lock; done() and release() find the live row again by ID.
      for (const Outgoing& r : e_.fanout_->out_) {
        if (r.Until > 0) rows.push_back(r);
      }
      for (const Outgoing& r : e_.fanout_->out_) {
        if (r.Until == 0) rows.push_back(r);
      }
    }
    SendRound round = sendOnce(stop, std::move(rows), singles);
    milliseconds wait = kSendWait;
    if (round.pause > milliseconds(0)) {
      wait = round.pause;
      backoff = kSendWait;
    } else if (round.failed) {
      wait = backoff;
    } else {
      backoff = kSendWait;
    }
    e_.kick_.Wait(stop, wait);
    if (round.failed && round.pause == milliseconds(0)) backoff = NextBackoff(backoff);
  }
}

SendRound SendLoop::sendOnce(std::stop_token stop, std::vector<Outgoing> rows, store::SinglePuts& singles) {
  SendRound round;
  std::vector<std::string> hosts;
  std::map<std::string, std::vector<Outgoing>> by_host;
  for (Outgoing& r : rows) {
    const int64_t now = e_.nowMs();
    if (r.Hold) {
      // 1 leaves the row in the outbox for a later pass, 2 means its recipient no longer exists, 0
      // lets it go out in this pass.
      int released = release(r, now);
      if (released == 1) continue;
      if (released == 2) {
        done(false, r);
        continue;
      }
    }
    if ((r.Until > 0 && now > r.Until) || now - r.At > kRowMaxAgeMs) {
      // An expired row (a call signal) is dropped quietly; a row that aged
      // out fails its message.
      done(false, r, r.Until == 0 || now <= r.Until);
      continue;
    }
    // A parked row stays in the outbox unposted, but its age was checked above, so it can still
    // expire.
    if (r.Park) continue;
    // The map sorts by name; this list keeps the order of first appearance, so hosts with deadline
    // rows are served first.
    if (!by_host.contains(r.Host)) hosts.push_back(r.Host);
    by_host[r.Host].push_back(std::move(r));
  }
  writeSettled();
  std::set<std::string> skip;
  for (const std::string& host : hosts) {
    if (stop.stop_requested()) break;
    store::Client relay = [&] {
      std::lock_guard lock(e_.mu_);
      return e_.client(host);
    }();
    std::vector<Outgoing>& host_rows = by_host[host];
    if (singles.Batch(host)) {
      auto [left, halt] = sendMany(stop, relay, std::move(host_rows), skip, round);
      if (halt) break;
      // Rows come back only when the relay has no batch call. The host is marked in `singles`,
      // which outlives the pass, and the same rows go out one by one at once.
      if (!left.empty()) {
        singles.NoBatch(host);
        if (sendSingles(stop, relay, left, skip, round)) break;
      }
    } else if (sendSingles(stop, relay, host_rows, skip, round)) {
      break;
    }
  }
  return round;
}

// Returns the rows still to be posted singly, and whether the whole pass must end, other hosts
// included.
std::pair<std::vector<Outgoing>, bool> SendLoop::sendMany(std::stop_token stop, const store::Client& relay,
                                                        std::vector<Outgoing> rows, std::set<std::string>& skip,
                                                        SendRound& round) {
  size_t next = 0;
  while (next < rows.size()) {
    std::vector<size_t> batch;
    std::vector<store::PutItem> items;
    size_t bytes = 0;
    for (; next < rows.size(); ++next) {
      const Outgoing& r = rows[next];
      if (skip.contains(SkipKey(r))) continue;
      // The first row is taken whatever its size, or an oversized one would block the loop. Were
      // the limit 100 bytes, rows of 60, 50 and 30 would go as 60, then 50 with 30: `next` stays
      // on the row that did not fit.
      if (!batch.empty() && (batch.size() == kBatchRows || bytes + r.Env.size() > kBatchBytes)) break;
      batch.push_back(next);
      items.push_back({r.Box, r.Env});
      bytes += r.Env.size();
    }
    if (batch.empty()) break;
    Result<std::vector<Status>> got = relay.PutMany(stop, items);
    if (!got) {
      if (got.error().Is(core::ErrNoMany())) {
        // Nothing of this batch was settled, so it leads the remainder and the order holds. Rows
        // passed over because of `skip` are left out and wait in the outbox.
        std::vector<Outgoing> left;
        for (size_t i : batch) left.push_back(std::move(rows[i]));
        for (size_t i = next; i < rows.size(); ++i) left.push_back(std::move(rows[i]));
        return {std::move(left), false};
      }
      round.note(got.error());
      return {{}, true};
    }
    // Answer k belongs to rows[batch[k]]. The verdict of result() is not followed, since the relay
    // has answered for the whole batch and each row has to be settled by its own answer.
    for (size_t k = 0; k < batch.size(); ++k) {
      const Status& item = (*got)[k];
      (void)result(item ? std::nullopt : std::optional<Error>(item.error()), skip, round, rows[batch[k]]);
    }
    writeSettled();
  }
  return {{}, false};
}

bool SendLoop::sendSingles(std::stop_token stop, const store::Client& relay, const std::vector<Outgoing>& rows,
                         std::set<std::string>& skip, SendRound& round) {
  for (const Outgoing& r : rows) {
    if (stop.stop_requested()) return true;
    if (skip.contains(SkipKey(r))) continue;
    Status put = relay.Put(stop, r.Box, r.Env);
    const bool go_on = result(put ? std::nullopt : std::optional<Error>(put.error()), skip, round, r);
    writeSettled();
    if (!go_on) return true;
  }
  return false;
}

// Returns whether sending may go on. Success and ErrSize take the row out of the outbox; an error
// that reaches note() keeps it there for another pass.
bool SendLoop::result(const std::optional<Error>& e, std::set<std::string>& skip, SendRound& round,
                    const Outgoing& r) {
  if (!e || e->Is(core::ErrSize())) {
    done(!e, r, e.has_value());
    if (!e && ForPhone(r)) {
      // The phone's mailbox took a copy: a later refusal starts a grace of
      // its own, and a word of the relay that stood on it is forgotten.
      std::lock_guard lock(e_.mu_);
      phoneGoneAt_ = 0;
      if (e_.acc_.Own && e_.acc_.Own->Box == r.Box) e_.devs_->boxAnswered(GoneBox::kPhone);
    }
    if (!e && ForContact(r)) e_.reach_->Reached(r.Contact, r.Dev);
    return true;
  }
  if (e->Is(core::ErrBoxGone())) {
    if (ForPhone(r)) {
      phoneBoxGone(r);
    } else if (ForContact(r)) {
      // True means the refusal is dealt with: it neither counts as a failure of the round nor
      // blocks the mailbox.
      if (e_.reach_->BoxGone(r)) return true;
    } else if (r.Dev.v != 0) {
      done(false, r);  // a linked device of the account that is gone
      return true;
    }
  }
  round.note(*e);
  // A missing mailbox concerns only its own rows, so the others go on; any other error ends a pass
  // of single posts.
  if (!e->Is(core::ErrNoBox())) return false;
  skip.insert(SkipKey(r));
  return true;
}

int SendLoop::release(Outgoing& r, int64_t now) {
  std::lock_guard lock(e_.mu_);
  auto c = e_.acc_.ContactByID(r.Contact);
  if (!c && !(r.Contact == kOwnContact && e_.acc_.Own)) return 2;
  if (c && c->Pending()) return 1;
  r.Hold = false;
  // The age limit counts from the release. With the old time, a row held for long would be failed
  // by the age check right after this call.
  r.At = now;
  for (Outgoing& o : e_.fanout_->out_) {
    if (o.ID == r.ID) {
      o.Hold = false;
      o.At = now;
    }
  }
  (void)e_.fanout_->saveOutbox();
  return 0;
}

void SendLoop::done(bool delivered, const Outgoing& r, bool failed) {
  if (delivered) e_.nPut_.fetch_add(1);
  const std::string chat_key = r.Chat.empty() ? r.Contact : r.Chat;
  {
    std::lock_guard lock(e_.mu_);
    // The copy may be out of date. If a message has two rows in one pass and the first is
    // delivered, the stored second row gets Part while its copy does not; read from the copy, a
    // failure of the second would mark a partly delivered message as failed.
    bool part = r.Part;
    auto it = std::find_if(e_.fanout_->out_.begin(), e_.fanout_->out_.end(), [&](const Outgoing& o) { return o.ID == r.ID; });
    if (it != e_.fanout_->out_.end()) {
      part = it->Part;
      e_.fanout_->out_.erase(it);
    }
    auto same_msg = [&](const Outgoing& o) {
      return o.Msg == r.Msg && (o.Chat == chat_key || (o.Chat.empty() && o.Contact == chat_key));
    };
    if (delivered && !r.Msg.empty()) {
      for (Outgoing& o : e_.fanout_->out_) {
        if (same_msg(o)) o.Part = true;
      }
    }
    e_.fanout_->outLag_ = true;  // written once the posted batch is settled
    if (!r.Msg.empty()) {
      // In a group the first delivered row makes the message sent. Elsewhere the reachability code
      // settles it, also when this row failed but an earlier one got through. It fails only once
      // no unparked row of it is left.
      if (delivered && GroupOf(chat_key)) {
        setState(chat_key, r.Msg, core::kSent);
      } else if (delivered || part) {
        (void)e_.reach_->Settle(chat_key, r.Msg);
      } else if (failed && std::none_of(e_.fanout_->out_.begin(), e_.fanout_->out_.end(), [&](const Outgoing& o) { return same_msg(o) && !o.Park; })) {
        setState(chat_key, r.Msg, core::kFailed);
      }
    }
  }
  // Host code runs here after the lock is released, and is called even if the message kept its
  // state.
  if (!r.Msg.empty() && e_.hooks_.OnChange) e_.hooks_.OnChange(chat_key);
}

void SendLoop::writeSettled() {
  std::lock_guard lock(e_.mu_);
  // A failed write keeps the mark: the next batch tries again, and until
  // then the stored outbox still holds the settled rows, which are sent
  // again after a crash and dropped by the receiver as duplicates.
  if (e_.fanout_->outLag_) (void)e_.fanout_->saveOutbox();
}

// Expects the engine lock to be held. Only a queued message moves, so a late failure cannot undo a
// sent one, and a deleted chat or message is passed over.
void SendLoop::setState(const std::string& chat_key, const std::string& msg, int64_t state) {
  auto it = e_.chats_.find(chat_key);
  if (it == e_.chats_.end()) return;
  core::Msg* m = it->second.Find(msg);
  if (m == nullptr || m->State != core::kQueued) return;
  m->State = state;
  (void)e_.rec_.saveChat(chat_key);
}

void SendLoop::phoneBoxGone(const Outgoing& r) {
  std::lock_guard lock(e_.mu_);
  // A row addressed to an earlier mailbox of the phone says nothing about the present one.
  if (e_.acc_.Primary() || e_.acc_.Unlinked || !e_.acc_.Own || e_.acc_.Own->Box != r.Box) return;
  const int64_t now = e_.nowMs();
  // The first refusal only starts the clock; one that comes a full grace later, with no delivery
  // in between, reports the mailbox as gone.
  if (phoneGoneAt_ == 0) {
    phoneGoneAt_ = now;
  } else if (now - phoneGoneAt_ >= e_.options_.box_gone_grace.count()) {
    e_.devs_->boxGone(GoneBox::kPhone);
  }
}

}  // namespace zelvo::engine
