// The known-call records of the groups, the events for the calls hub, the
// three reads the hub makes and the texts of group-call lines.
#include <cstdio>
#include <mutex>

#include "base/log.h"
#include "core/groups/groupacc.h"
#include "engine/calls/group_call_desk.h"
#include "engine/engine.h"

namespace zelvo::engine {

// Keeps the group-call records in calls_, keyed by group: Load fills the map from the store, save
// writes it back whole, and the lookups find a record by group or by room. Active, ByRoom and
// Current take mu_ themselves; callOf, Known, save and event take no lock. A claim first clears
// the device's earlier claims, then writes the new one, so a device moving from KID 7 to 9 leaves
// 7 without its entry, though Kids still names the last claimant there.
void activeCall::claim(int64_t kid, const std::string& who, const std::string& seat, core::DevID dev) {
  for (auto it = Claims.begin(); it != Claims.end();) {
    auto& byWho = it->second;
    auto devs = KDev.find(it->first);
    if (byWho.contains(who)) {
      const bool noDev = devs == KDev.end() || !devs->second.contains(who);
      if (noDev || devs->second.at(who) == dev) {
        byWho.erase(who);
        if (devs != KDev.end()) devs->second.erase(who);
      }
    }
    if (byWho.empty()) {
      if (devs != KDev.end()) KDev.erase(devs);
      it = Claims.erase(it);
    } else {
      ++it;
    }
  }
  Claims[kid][who] = seat;
  KDev[kid][who] = dev;
  Kids[kid] = who;
}

// The early keys are overwritten before clear(), which would only free their memory. A second call
// finds nothing left and does nothing.
void myCall::wipeKeys() {
  if (keys) keys->Wipe();
  keys.reset();
  for (earlyKey& k : early) SecureWipe(k.gc.Key);
  early.clear();
}

i18n::Text groupCallKind(std::string_view kind) {
  return i18n::T(kind == "video" ? "lbl.gcall.video" : "lbl.gcall.audio");
}

// The remainder is padded to two digits, so 125 seconds gives "2" and "05".
i18n::Text GroupCallLine(std::string_view kind, int64_t seconds, int64_t participants) {
  char sec[8];
  std::snprintf(sec, sizeof sec, "%02d", static_cast<int>(seconds % 60));
  return i18n::T("sys.gcall.done", "min", std::to_string(seconds / 60), "sec", sec, "n", std::to_string(participants))
      .Sub("kind", groupCallKind(kind));
}

i18n::Text GroupCallMissed(std::string_view kind) { return i18n::T("sys.gcall.missed").Sub("kind", groupCallKind(kind)); }

// The texts are moved into the closure, so it can run after the call record is erased. The hook is
// looked up when the closure runs, and the desk must still exist then.
std::function<void()> GroupCallDesk::event(std::string op, std::string group, std::string room, std::string kind,
                                           std::string from) {
  return [this, ev = GroupCallEvent{std::move(op), std::move(group), std::move(room), std::move(kind),
                                    std::move(from)}] {
    if (e_.hooks_.OnGroupCall) e_.hooks_.OnGroupCall(ev);
  };
}

// A failed write is only logged; the change stays in memory.
void GroupCallDesk::save() {
  if (Status s = e_.st_->Put("gcalls", calls_); !s) Log("записи групповых звонков не записаны: " + s.error().Message());
}

void GroupCallDesk::Load() {
  if (Result<bool> got = e_.st_->Get("gcalls", calls_); !got) calls_.clear();  // unreadable: no known calls
}

const activeCall* GroupCallDesk::Known(const std::string& group) const {
  auto it = calls_.find(group);
  return it == calls_.end() ? nullptr : &it->second;
}

// Null when the group has no record. The pointer leads into calls_, so look it up again after
// erasing or replacing the entry.
activeCall* GroupCallDesk::callOf(const std::string& group) {
  auto it = calls_.find(group);
  return it == calls_.end() ? nullptr : &it->second;
}

std::pair<GroupCallInfo, bool> GroupCallDesk::Active(std::string_view group) {
  std::lock_guard lock(e_.mu_);
  auto it = calls_.find(std::string(group));
  // A group the user has left reports no call even while its record remains.
  if (it == calls_.end() || core::GroupLeft(e_.acc_, group)) return {GroupCallInfo{}, false};
  return {GroupCallInfo{it->second.Room, it->second.Kind}, true};
}

std::pair<std::string, bool> GroupCallDesk::ByRoom(std::string_view room) {
  std::lock_guard lock(e_.mu_);
  for (const auto& [group, r] : calls_) {
    if (r.Room == room) return {group, true};
  }
  return {"", false};
}

std::pair<std::string, bool> GroupCallDesk::Current() {
  std::lock_guard lock(e_.mu_);
  if (!gc_) return {"", false};
  return {gc_->G, true};
}

}  // namespace zelvo::engine
