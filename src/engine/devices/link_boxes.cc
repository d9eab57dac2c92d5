/*
 * Reads, fills and closes the relay mailboxes used while linking a device. Both reading loops ask
 * the relay from the last position they took, pause longer after each failure in a row, and end at
 * a deadline or on a stop. TempBox keeps its position, pause and fetched packets between calls,
 * while the key fetch starts afresh each time. Closing ignores relay errors and wipes the secrets.
 */
#include "engine/devices/link_boxes.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/account/account.h"
#include "core/errors.h"
#include "engine/life/deadline.h"
#include "engine/errors.h"
#include "i18n/err.h"
#include "store/relay_errors.h"

namespace zelvo::engine {
namespace {

constexpr std::string_view kHttps = "https://";
// The whole background closing of mailboxes.
constexpr std::chrono::milliseconds kCloseAllWait{60'000};

std::chrono::milliseconds msLeft(const Clock& clock, int64_t deadline_ms) {
  return std::chrono::milliseconds(std::max<int64_t>(0, deadline_ms - clock.Now().count()));
}

// A zero pause, as after a success, becomes the shortest one; with bounds of 1 s and 8 s the
// pauses run 1, 2, 4, 8, 8.
std::chrono::milliseconds doubled(std::chrono::milliseconds pause, LinkPauses bounds) {
  return std::clamp(pause * 2, bounds.first, bounds.last);
}

}  // namespace

// The predicate is never true and nothing notifies cv, so the wait ends only when d has passed or
// a stop is requested.
void pauseFor(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, d, [] { return false; });
}

std::string hostOf(std::string_view base, const core::RelayHosts& hosts) {
  if (!base.starts_with(kHttps)) return {};
  base.remove_prefix(kHttps.size());
  if (base.ends_with('/')) base.remove_suffix(1);
  return core::CanonHost(base, hosts);
}

Status putTemp(std::stop_token ctx, const store::Client& cl, ByteView secret, ByteView data) {
  return cl.Put(ctx, core::BoxAddr(secret), data);
}

TempBox::TempBox(store::Client cl, Secret sec, const Clock& clock, LinkPauses pauses,
                 std::chrono::milliseconds close_wait)
    : cl_(std::move(cl)), sec_(std::move(sec)), clock_(clock), pauses_(pauses), closeWait_(close_wait) {}

Result<Bytes> TempBox::next(std::stop_token ctx, int64_t deadline_ms) {
  while (true) {
    // Packets already fetched are handed out first, even after a stop or past the deadline, since
    // the relay may have had their ack.
    if (!q_.empty()) {
      Bytes first = std::move(q_.front());
      q_.pop_front();
      return first;
    }
    if (ctx.stop_requested()) return Fail(store::ErrCancelled());
    if (clock_.Now().count() >= deadline_ms) return Fail(ErrLinkGone());
    Result<store::GetReply> got = [&] {
      Deadline until(msLeft(clock_, deadline_ms), ctx);
      return cl_.Get(until.token(), sec_.view(), after_, true);
    }();
    if (ctx.stop_requested()) return Fail(store::ErrCancelled());
    if (!got) {
      // The relay's refusal stays the cause, so a caller can tell it from
      // silence.
      if (got.error().Is(core::ErrNoBox())) return Fail(i18n::WithCause(ErrLinkGone(), got.error()));
      pause_ = doubled(pause_, pauses_);
      pauseFor(ctx, std::min(pause_, msLeft(clock_, deadline_ms)));
      continue;
    }
    pause_ = {};
    for (store::Packet& p : got->packets) q_.push_back(std::move(p.Data));
    // The position moves even when the ack fails: the packets are in q_ already, and asking from
    // the old position could deliver them twice.
    if (got->last > after_) {
      after_ = got->last;
      (void)cl_.Ack(ctx, sec_.view(), after_);
    }
  }
}

// Runs on its own time limit without a caller's stop token, so a cancelled link can still close
// its box. The secret is wiped whatever the relay answers, so a failed close cannot be repeated
// from here.
void TempBox::close() {
  if (sec_.empty()) return;
  Deadline limit(closeWait_);
  (void)cl_.BoxClose(limit.token(), sec_.view());
  sec_.Wipe();
}

Status fetchLinkKey(std::stop_token ctx, const store::Client& cl, core::LinkCode& code, int64_t deadline_ms,
                    const Clock& clock, LinkPauses pauses) {
  const Secret sec = code.KeyBox();
  int64_t after = 0;
  std::chrono::milliseconds pause{0};
  bool seen = false;
  while (!ctx.stop_requested()) {
    // Once a packet has come and none was accepted, the failure is reported as a wrong key, not as
    // silence.
    if (clock.Now().count() >= deadline_ms) return Fail(seen ? ErrLinkKey() : ErrLinkGone());
    Result<store::GetReply> got = [&] {
      Deadline until(msLeft(clock, deadline_ms), ctx);
      return cl.Get(until.token(), sec.view(), after, true);
    }();
    if (got && !got->packets.empty()) {
      for (const store::Packet& p : got->packets) {
        seen = true;
        if (code.TakeKey(p.Data)) return {};
      }
      // Steps past the packets TakeKey refused, so they are not asked for again. Unlike
      // TempBox::next, nothing is acked here.
      after = std::max(after, got->last);
      pause = {};
      continue;
    }
    if (got) after = std::max(after, got->last);
    pause = doubled(pause, pauses);
    pauseFor(ctx, std::min(pause, msLeft(clock, deadline_ms)));
  }
  return Fail(store::ErrCancelled());
}

// One limit of 60 s covers all puts and closes together, and the rows go out before the mailboxes
// are closed. With an empty base no call is made, but the secrets are still wiped.
void closeBoxes(std::stop_token stop, const std::string& base, const store::RelaySettings& relay,
                const core::RelayHosts& hosts, const std::vector<Outgoing>& rows, std::vector<Secret> secrets) {
  if (base.empty()) {
    for (Secret& s : secrets) s.Wipe();
    return;
  }
  Deadline limit(kCloseAllWait, stop);
  const store::Client home = store::NewClient(base, relay);
  for (const Outgoing& r : rows) {
    const std::string host = core::CanonHost(r.Host, hosts);
    const store::Client cl = host.empty() ? home : store::NewPeerClient(host, relay);
    (void)cl.Put(limit.token(), r.Box, r.Env);
  }
  for (Secret& s : secrets) {
    if (!s.empty()) (void)home.BoxClose(limit.token(), s.view());
    s.Wipe();
  }
}

}  // namespace zelvo::engine
