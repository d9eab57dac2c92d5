// The weekly move of the account to a new mailbox, and the reading of the
// retired mailboxes until they are closed seven days later.
#include <ctime>
#include <mutex>

#include "base/encoding.h"
#include "core/account/pqupgrade.h"
#include "core/ids.h"
#include "engine/wire/receiver.h"
#include "engine/wire/rotation.h"

#include "engine/engine.h"
#include "engine/wire/fanout.h"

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

BoxCursor Engine::boxCursor(const Secret& secret) {
  if (ConstantTimeEqual(secret.view(), acc_.BoxSecret.view())) return BoxCursor::Current(s_);
  for (const core::OldBox& old : acc_.Old) {
    if (ConstantTimeEqual(secret.view(), old.Secret.view())) return BoxCursor::Retired(s_, BoxKey(secret.view()));
  }
  return BoxCursor::Forgotten(s_);
}

void Engine::maybeRotate(std::stop_token stop) {
  std::optional<store::Client> relay;
  core::Body body;
  Secret fresh;
  core::OldBox previous;
  {
    std::lock_guard lock(mu_);
    if (broken_.load() || closed_ || !acc_.Primary() || acc_.Contacts.empty()) return;
    if (nowMs() - s_.Rotated < kRotateEveryMs) return;
    body = core::RotateBox(acc_, clock_.Now());
    // The account keeps its current mailbox until the new one is open on
    // the relay: the receive loop never polls a mailbox that does not
    // exist yet, and a failed opening leaves nothing to undo.
    fresh = acc_.BoxSecret;
    previous = std::move(acc_.Old.back());
    acc_.Old.pop_back();
    acc_.BoxSecret = previous.Secret;
    relay = client("");
  }
  if (!relay->BoxOpen(stop, fresh.view())) return;  // tried again on the next tick
  std::function<void()> on_box;
  {
    std::lock_guard lock(mu_);
    if (closed_ || !ConstantTimeEqual(acc_.BoxSecret.view(), previous.Secret.view())) return;
    s_.OldAfter[BoxKey(previous.Secret.view())] = s_.After;
    s_.After = 0;
    s_.Rotated = nowMs();
    acc_.Old.push_back(std::move(previous));
    acc_.BoxSecret = std::move(fresh);
    saveState();
    // Contacts learn the new address while the old mailbox is still read.
    for (const auto& c : acc_.Contacts) {
      body.ID = core::NewID();
      (void)fanout_->enqueue(*c, body, 0);
    }
    body.ID = core::NewID();
    (void)fanout_->toOwnUntil(0, body);
    (void)saveAcc();
    on_box = OnBoxChanged;
  }
  if (on_box) spawn(std::move(on_box));
}

void Engine::pollOldBoxes(std::stop_token stop) {
  const UnixMillis now = clock_.Now();
  if (LocalTime(now).tm_sec != 0) return;
  std::vector<core::OldBox> old;
  std::optional<store::Client> relay;
  {
    std::lock_guard lock(mu_);
    if (broken_.load() || closed_) return;
    old = acc_.Old;
    relay = client("");
  }
  const int64_t now_s = ToSeconds(now).count();
  for (const core::OldBox& box : old) {
    if (stop.stop_requested()) return;
    const std::string key = BoxKey(box.Secret.view());
    if (box.Until < now_s) {
      // Forgotten even when the relay cannot close it now: it expires there.
      (void)relay->BoxClose(stop, box.Secret.view());
      std::lock_guard lock(mu_);
      std::erase_if(acc_.Old, [&](const core::OldBox& o) { return ConstantTimeEqual(o.Secret.view(), box.Secret.view()); });
      s_.OldAfter.erase(key);
      (void)saveAcc();
      saveState();
      continue;
    }
    if (!OldPollDue(now, box.Until)) continue;
    int64_t after = 0;
    {
      std::lock_guard lock(mu_);
      if (auto it = s_.OldAfter.find(key); it != s_.OldAfter.end()) after = it->second;
    }
    Result<store::GetReply> got = relay->Get(stop, box.Secret.view(), after, false);
    if (!got) continue;
    if (!recv_->take(stop, *relay, box.Secret, *got)) return;
  }
}

}  // namespace zelvo::engine
