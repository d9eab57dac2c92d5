// History forwarding on the main device: for 24 hours after a device was
// linked, what contacts send sealed for the old set of devices is copied to
// the new device in "in" records; group bodies of members too old to
// address linked devices are copied to every own device at all times.
#include <algorithm>
#include <set>
#include <string_view>

#include "base/log.h"
#include "core/devices/devroute.h"
#include "core/devices/owndevices.h"
#include "engine/devices/device_desk.h"
#include "engine/engine.h"
#include "engine/wire/fanout.h"

namespace zelvo::engine {
namespace {

constexpr int64_t kFwdWindowMs = 86'400'000;
// Below this level a contact seals for the main device only.
constexpr int64_t kDevicesLevel = 7;

bool OneToOneKind(std::string_view t) {
  static const std::set<std::string_view> kinds{"text", "photo", "voice", "round", "react", "edit", "del", "timer"};
  return kinds.contains(t);
}

bool GroupKind(std::string_view t) { return OneToOneKind(t) || t == "group" || t == "gleave"; }

}  // namespace

void DeviceDesk::fwdStart(core::DevID dev, int64_t ver) {
  std::erase_if(e_.s_.LinkFwd, [&](const LinkWindow& w) { return w.Dev == dev; });
  e_.s_.LinkFwd.push_back(LinkWindow{dev, ver, e_.nowMs() + kFwdWindowMs});
}

std::vector<core::DevID> DeviceDesk::fwdWindow(const core::Body& b) {
  if (e_.s_.LinkFwd.empty()) return {};
  const int64_t now = e_.nowMs();
  const core::DeviceList* mine = core::MyDevices(e_.acc_);
  std::vector<core::DevID> to;
  std::vector<LinkWindow> kept;
  for (const LinkWindow& w : e_.s_.LinkFwd) {
    if (now >= w.Until || mine == nullptr || core::Find(*mine, w.Dev) == nullptr) continue;
    kept.push_back(w);
    // A sender that knew a list with the device already reached it.
    if (b.DV < w.Ver) to.push_back(w.Dev);
  }
  if (kept.size() != e_.s_.LinkFwd.size()) {
    e_.s_.LinkFwd = std::move(kept);
    e_.saveState();  // a failed write is ignored: the pruned list stays in memory
  }
  return to;
}

void DeviceDesk::fwdIn(const core::Contact& c, const core::Body& b) {
  if (!e_.acc_.Primary() || e_.s_.LinkFwd.empty()) return;
  const std::vector<core::DevID> to = fwdWindow(b);
  // One-to-one bodies of contacts below level 7 are not forwarded.
  if (to.empty() || c.Group || !b.G.empty() || !OneToOneKind(b.T) || ViewOnce(b) || c.PeerLv < kDevicesLevel ||
      e_.rec_.cp(c.ID).Hidden) {
    return;
  }
  fwdSeal(c, to, b);
}

void DeviceDesk::fwdInGroup(const core::Contact& c, const core::Body& b) {
  if (!e_.acc_.Primary() || b.G.empty() || !GroupKind(b.T) || !e_.acc_.Own || ViewOnce(b) || e_.rec_.cp(GroupChat(b.G)).Hidden) {
    return;
  }
  std::vector<core::DevID> to = fwdWindow(b);
  // Such a member seals group bodies for the main device only, window or
  // not: every other own device gets them from here.
  if (c.PeerLv < kDevicesLevel) to = core::Targets(e_.acc_, *e_.acc_.Own);
  if (!to.empty()) fwdSeal(c, to, b);
}

void DeviceDesk::fwdSeal(const core::Contact& c, const std::vector<core::DevID>& devs, const core::Body& b) {
  core::Body copy = b;
  copy.PQKey.clear();
  copy.Sig.clear();
  copy.Seed.clear();
  copy.PQAck = false;
  copy.PQ = 0;
  copy.Lv = 0;
  copy.DV = 0;
  core::Body in = core::NewBody("sync", UnixMillis(e_.nowMs()));
  in.Sync = core::Sync{.Op = "in", .Peer = c.Peer.Sign, .G = b.G, .Msg = std::move(copy)};
  Result<std::vector<Outgoing>> rows = e_.fanout_->sealFor(*e_.acc_.Own, devs, "", "", in, 0);
  Status queued = rows ? e_.fanout_->queueOut(std::move(*rows)) : Status(Fail(rows.error()));
  // The received body stays applied either way.
  if (!queued) Log("пересылка моему новому устройству не ушла: " + queued.error().Message());
}

}  // namespace zelvo::engine
