// The weekly move of the account to a new mailbox, and the reading of the
// retired mailboxes until they are closed seven days later.
#include <ctime>
#include <mutex>

#include "base/encoding.h"
#include "core/account/pqupgrade.h"
#include "core/ids.h"
#include "engine/wire/rotation.h"

#include "engine/engine.h"
#include "engine/wire/fanout.h"
#include "engine/wire/key_care.h"
#include "engine/wire/receiver.h"

namespace zelvo::engine {
namespace {

constexpr int64_t kRotateEveryMs = 604'800'000;
// While more than this is left of a retired mailbox's week, it is polled
// every ten minutes; afterwards hourly.
constexpr int64_t kOldBusySeconds = 518'400;

std::tm LocalTime(UnixMillis now) {
  const std::time_t t = static_cast<std::time_t>(ToSeconds(now).count());
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string BoxKey(ByteView secret) { return Hex(core::BoxAddr(secret)); }

}  // namespace

bool OldPollDue(UnixMillis now, int64_t until) {
  const std::tm tm = LocalTime(now);
  if (tm.tm_sec != 0) return false;
  if (until - ToSeconds(now).count() > kOldBusySeconds) return tm.tm_min % 10 == 0;
  return tm.tm_min == 0;
}

BoxCursor KeyCare::boxCursor(const Secret& secret) {
  if (ConstantTimeEqual(secret.view(), e_.acc_.BoxSecret.view())) return BoxCursor::Current(e_.s_);
  for (const core::OldBox& old : e_.acc_.Old) {
    if (ConstantTimeEqual(secret.view(), old.Secret.view())) return BoxCursor::Retired(e_.s_, BoxKey(secret.view()));
  }
  return BoxCursor::Forgotten(e_.s_);
}

void KeyCare::maybeRotate(std::stop_token stop) {
  std::optional<store::Client> relay;
  core::Body body;
  Secret fresh;
  core::OldBox previous;
  {
    std::lock_guard lock(e_.mu_);
    if (e_.broken_.load() || e_.closed_ || !e_.acc_.Primary() || e_.acc_.Contacts.empty()) return;
    if (e_.nowMs() - e_.s_.Rotated < kRotateEveryMs) return;
    body = core::RotateBox(e_.acc_, e_.clock_.Now());
    // The account keeps its current mailbox until the new one is open on
    // the relay: the receive loop never polls a mailbox that does not
    // exist yet, and a failed opening leaves nothing to undo.
    fresh = e_.acc_.BoxSecret;
    previous = std::move(e_.acc_.Old.back());
    e_.acc_.Old.pop_back();
    e_.acc_.BoxSecret = previous.Secret;
    relay = e_.client("");
  }
  if (!relay->BoxOpen(stop, fresh.view())) return;  // tried again on the next tick
  std::function<void()> on_box;
  {
    std::lock_guard lock(e_.mu_);
    if (e_.closed_ || !ConstantTimeEqual(e_.acc_.BoxSecret.view(), previous.Secret.view())) return;
    e_.s_.OldAfter[BoxKey(previous.Secret.view())] = e_.s_.After;
    e_.s_.After = 0;
    e_.s_.Rotated = e_.nowMs();
    e_.acc_.Old.push_back(std::move(previous));
    e_.acc_.BoxSecret = std::move(fresh);
    e_.saveState();
    // Contacts learn the new address while the old mailbox is still read.
    for (const auto& c : e_.acc_.Contacts) {
      body.ID = core::NewID();
      (void)e_.fanout_->enqueue(*c, body, 0);
    }
    body.ID = core::NewID();
    (void)e_.fanout_->toOwnUntil(0, body);
    (void)e_.rec_.saveAcc();
    on_box = e_.hooks_.OnBoxChanged;
  }
  if (on_box) e_.spawn(std::move(on_box));
}

void KeyCare::pollOldBoxes(std::stop_token stop) {
  const UnixMillis now = e_.clock_.Now();
  if (LocalTime(now).tm_sec != 0) return;
  std::vector<core::OldBox> old;
  std::optional<store::Client> relay;
  {
    std::lock_guard lock(e_.mu_);
    if (e_.broken_.load() || e_.closed_) return;
    old = e_.acc_.Old;
    relay = e_.client("");
  }
  const int64_t now_s = ToSeconds(now).count();
  for (const core::OldBox& box : old) {
    if (stop.stop_requested()) return;
    const std::string key = BoxKey(box.Secret.view());
    if (box.Until < now_s) {
      // Forgotten even when the relay cannot close it now: it expires there.
      (void)relay->BoxClose(stop, box.Secret.view());
      std::lock_guard lock(e_.mu_);
      std::erase_if(e_.acc_.Old, [&](const core::OldBox& o) { return ConstantTimeEqual(o.Secret.view(), box.Secret.view()); });
      e_.s_.OldAfter.erase(key);
      (void)e_.rec_.saveAcc();
      e_.saveState();
      continue;
    }
    if (!OldPollDue(now, box.Until)) continue;
    int64_t after = 0;
    {
      std::lock_guard lock(e_.mu_);
      if (auto it = e_.s_.OldAfter.find(key); it != e_.s_.OldAfter.end()) after = it->second;
    }
    Result<store::GetReply> got = relay->Get(stop, box.Secret.view(), after, false);
    if (!got) continue;
    if (!e_.recv_->take(stop, *relay, box.Secret, *got)) return;
  }
}

}  // namespace zelvo::engine
