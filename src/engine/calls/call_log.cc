// This device's call log: merging entries, the rows of the call-log page,
// the clean-ups of a chat's entries and clearing.
#include <algorithm>
#include <mutex>

#include "base/log.h"
#include "core/groups/groupacc.h"
#include "engine/engine.h"

namespace zelvo::engine {

std::string CallKind(std::string_view kind) { return kind == "video" ? "video" : "audio"; }

std::string CallResult(const core::CallNote& note) {
  if (!note.Missed) return "answered";
  if (note.Why == "busy") return "busy";
  if (note.Why == "reject") return "rejected";
  if (note.Out) return note.Why == "cancel" ? "canceled" : "noanswer";
  return "missed";
}

void Engine::logCall(CallEntry entry) {
  auto same = std::find_if(clog_.begin(), clog_.end(),
                           [&](const CallEntry& e) { return e.ID == entry.ID && e.Chat == entry.Chat; });
  if (same != clog_.end()) {
    // The first result recorded for a call stays, unless the call turns
    // out answered after all or talked longer than logged.
    if (entry.Res != "answered") return;
    if (same->Res == "answered" && same->Dur >= entry.Dur) return;
    *same = std::move(entry);
  } else {
    clog_.push_back(std::move(entry));
    if (clog_.size() > kCallLogMax) clog_.erase(clog_.begin(), clog_.end() - kCallLogMax);
  }
  saveCallLog();
}

void Engine::saveCallLog() {
  if (Status s = st_->Put("calllog", clog_); !s) Log("журнал звонков не записан: " + s.error().Message());
}

void Engine::unlogMissed(const std::string& chat, const std::string& call_id) {
  if (std::erase_if(clog_, [&](const CallEntry& e) {
        return e.Chat == chat && e.ID == call_id && e.Res == "missed";
      }) > 0) {
    saveCallLog();
  }
}

void Engine::dropCallLog(const std::string& chat) {
  if (std::erase_if(clog_, [&](const CallEntry& e) { return e.Chat == chat; }) > 0) saveCallLog();
}

std::vector<CallItem> Engine::CallLog() {
  std::lock_guard lock(mu_);
  std::vector<CallItem> rows;
  for (const CallEntry& e : clog_) {
    if (cp(e.Chat).Hidden) continue;
    CallItem row = CallItem::Of(e);
    if (std::optional<std::string_view> g = GroupOf(e.Chat)) {
      const core::GroupState* group = GroupByID(acc_, *g);
      if (group == nullptr || core::GroupLeft(acc_, *g)) continue;
      row.Group = true;
      row.Peer = std::string(*g);
      row.Name = group->Name;
      row.Trust = 1;
    } else {
      std::shared_ptr<core::Contact> c = acc_.ContactByID(e.Chat);
      if (!c || c->Group) continue;
      row.Peer = c->ID;
      row.Name = c->Name;
      row.Trust = c->Trust;
    }
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const CallItem& a, const CallItem& b) { return a.At > b.At; });
  return rows;
}

Status Engine::ClearCallLog() {
  std::lock_guard lock(mu_);
  if (Status s = st_->Put("calllog", std::vector<CallEntry>{}); !s) return s;
  clog_.clear();
  return {};
}

bool Engine::ChatHidden(std::string_view chat) {
  std::lock_guard lock(mu_);
  return cp(std::string(chat)).Hidden;
}

}  // namespace zelvo::engine
