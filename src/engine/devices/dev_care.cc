// Device care and logout. A linked device makes sure its main device hears
// from it at least once a day and, when the user logs out, says "bye" and
// closes its own mailbox. The main device notes when it last heard from
// each linked device and unlinks one silent for more than 30 days, counting
// silence only while both it and the relay were working.
#include <algorithm>
#include <mutex>

#include "base/log.h"
#include "core/devices/owndevices.h"
#include "core/errors.h"
#include "engine/devices/device_desk.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/life/deadline.h"
#include "engine/wire/fanout.h"
#include "i18n/err.h"

namespace zelvo::engine {
namespace {

// A linked device says "alive" after this much quiet towards its phone.
constexpr int64_t kAliveAfterMs = 86'399'999;
// A linked device silent for longer than this is unlinked.
constexpr int64_t kSilentMaxMs = 2'592'000'000;
// A day without care or without the relay moves the start of silence.
constexpr int64_t kOutageMs = 86'400'000;
// Seen marks and network stamps reach "state" at most this often.
constexpr int64_t kStampWriteMs = 3'600'000;
// The cursor beyond every real one: the logout check reads nothing.
constexpr int64_t kBeyondCursor = int64_t{1} << 52;

core::Body SyncBody(int64_t now, std::string op) {
  core::Body b = core::NewBody("sync", UnixMillis(now));
  b.Sync = core::Sync{.Op = std::move(op)};
  return b;
}

}  // namespace

void DeviceDesk::markSeen(core::DevID dev) {
  if (dev.v == 0) return;
  const int64_t now = e_.nowMs();
  auto [it, added] = e_.s_.Seen.try_emplace(dev, now);
  const int64_t prev = added ? 0 : std::exchange(it->second, now);
  // Written at most hourly per device; a failed write is ignored.
  if (added || now - prev >= kStampWriteMs) e_.saveState();
}

void DeviceDesk::netOK(int64_t now) {
  if (!e_.acc_.Primary()) return;
  const int64_t prev = std::exchange(e_.s_.NetOK, now);
  if (prev != 0 && now - prev > kOutageMs) {
    // The relay was out of reach: that time does not count as silence.
    e_.s_.SeenBase = now;
    e_.saveState();
  } else if (now - prev >= kStampWriteMs) {
    e_.saveState();
  }
}

void DeviceDesk::devCare(int64_t now) {
  std::lock_guard lock(e_.mu_);
  if (e_.closed_) return;
  if (e_.acc_.Primary()) {
    phoneCare(now);
    return;
  }
  if (e_.acc_.Unlinked || !e_.acc_.Own) return;
  if (now - std::max(e_.s_.ToPhone, e_.s_.Alive) <= kAliveAfterMs) return;
  Result<std::vector<Outgoing>> rows = e_.fanout_->sealFor(*e_.acc_.Own, {core::DevID{}}, "", "", SyncBody(now, "alive"), 0);
  Status queued = rows ? e_.fanout_->queueOut(std::move(*rows)) : Status(Fail(rows.error()));
  if (!queued) {
    // Nothing stamped: the next hourly care tries again.
    Log("alive не ушёл: " + queued.error().Message());
    return;
  }
  e_.s_.Alive = now;
  e_.saveState();  // a failed write is ignored
}

void DeviceDesk::phoneCare(int64_t now) {
  if (e_.s_.SeenBase == 0 || (e_.s_.Up != 0 && now - e_.s_.Up > kOutageMs)) e_.s_.SeenBase = now;
  e_.s_.Up = now;
  e_.saveState();  // a failed write is ignored
  const core::DeviceList* mine = core::MyDevices(e_.acc_);
  if (mine == nullptr || e_.s_.Linking.v != 0) return;
  if (e_.s_.NetOK != 0 && now - e_.s_.NetOK > kOutageMs) return;
  // Unlinking re-issues the list: walk a copy.
  const std::vector<core::Device> devs = mine->Devs;
  for (size_t i = 1; i < devs.size(); ++i) {
    const core::Device& d = devs[i];
    int64_t last = std::max(d.At, e_.s_.SeenBase);
    if (auto seen = e_.s_.Seen.find(d.ID); seen != e_.s_.Seen.end()) last = std::max(last, seen->second);
    if (now - last <= kSilentMaxMs) continue;
    Log("устройство молчит больше 30 дней — отвязываю");
    if (Status s = unlinkLocked(d.ID, true); !s) Log("автоотвязка: " + s.error().Message());
  }
}

void DeviceDesk::unlinkBye(core::DevID dev) {
  std::lock_guard lock(e_.mu_);
  if (e_.closed_ || !e_.acc_.Primary() || dev.v == 0) return;
  const core::DeviceList* mine = core::MyDevices(e_.acc_);
  if (mine == nullptr || core::Find(*mine, dev) == nullptr) return;
  if (e_.s_.Linking.v != 0) {
    if (std::find(e_.s_.ByeLater.begin(), e_.s_.ByeLater.end(), dev) == e_.s_.ByeLater.end()) e_.s_.ByeLater.push_back(dev);
    e_.saveState();  // a failed write is ignored
    return;
  }
  if (Status s = unlinkLocked(dev, false); !s) Log("bye: " + s.error().Message());
}

void DeviceDesk::byeDue() {
  if (e_.s_.Linking.v != 0 || e_.s_.ByeLater.empty()) return;
  const std::vector<core::DevID> due = std::exchange(e_.s_.ByeLater, {});
  e_.saveState();  // a failed write is ignored
  for (core::DevID dev : due) {
    const core::DeviceList* mine = core::MyDevices(e_.acc_);
    if (mine == nullptr || core::Find(*mine, dev) == nullptr) continue;
    if (Status s = unlinkLocked(dev, false); !s) Log("bye после привязки: " + s.error().Message());
  }
}

Status Engine::LogoutCheck(std::stop_token stop) {
  Secret secret;
  std::optional<store::Client> relay;
  {
    std::lock_guard lock(mu_);
    if (acc_.Primary()) return Fail(core::ErrNotPrimary());
    secret = acc_.BoxSecret;
    relay = client("");
  }
  Deadline limit(options_.logout_wait, stop);
  Result<store::GetReply> got = relay->Get(limit.token(), secret.view(), kBeyondCursor, false);
  // Secret wipes its bytes when it goes out of scope.
  if (got || got.error().Is(core::ErrBoxGone())) return {};
  return Fail(i18n::WithCause(ErrDevPhoneNotTold(), got.error()));
}

Status Engine::Logout(std::stop_token stop) {
  struct Row {
    Outgoing out;
    store::Client relay;
  };
  std::vector<Row> rows;
  std::optional<Error> sealing;
  Secret secret;
  std::optional<store::Client> relay;
  {
    std::lock_guard lock(mu_);
    if (acc_.Primary()) return Fail(core::ErrNotPrimary());
    if (acc_.Own && !acc_.Unlinked) {
      Result<std::vector<Outgoing>> sealed = fanout_->sealFor(*acc_.Own, {core::DevID{}}, "", "", SyncBody(nowMs(), "bye"), 0);
      if (sealed) {
        for (Outgoing& r : *sealed) {
          store::Client c = client(r.Host);
          rows.push_back(Row{std::move(r), std::move(c)});
        }
      } else {
        sealing = sealed.error();
      }
    }
    secret = acc_.BoxSecret;
    relay = client("");
  }
  Deadline limit(options_.logout_wait, stop);
  bool told = !sealing;
  if (sealing) Log("bye не запечатан: " + sealing->Message());
  // The send loop has been stopped by the caller: the rows go out directly.
  for (const Row& r : rows) {
    Status put = r.relay.Put(limit.token(), r.out.Box, r.out.Env);
    if (!put) {
      told = false;
      Log("bye не ушёл: " + put.error().Message());
    } else {
      nPut_.fetch_add(1);
    }
  }
  Status closed = relay->BoxClose(limit.token(), secret.view());
  if (!closed && !closed.error().Is(core::ErrBoxGone())) {
    told = false;
    Log("ящик не закрыт: " + closed.error().Message());
  }
  if (!told) return Fail(ErrDevPhoneNotTold());
  return {};
}

}  // namespace zelvo::engine
