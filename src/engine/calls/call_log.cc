// This device's call log: merging entries, the rows of the call-log page,
// the clean-ups of a chat's entries and clearing.
#include <algorithm>
#include <mutex>

#include "core/groups/groupacc.h"
#include "engine/calls/call_book.h"
#include "engine/engine.h"

namespace zelvo::engine {

// Turns the book's call entries into display rows, and call notes into the log's words. Each
// Engine method here holds mu_ for its whole body. Names and trust are looked up on every read, so
// a renamed contact shows its new name on old calls.
std::string CallKind(std::string_view kind) { return kind == "video" ? "video" : "audio"; }

// Busy and reject are tested before Out, so they hold in both directions. An incoming missed note
// with Why "cancel" gives "missed", since "cancel" counts only when Out is set.
std::string CallResult(const core::CallNote& note) {
  if (!note.Missed) return "answered";
  if (note.Why == "busy") return "busy";
  if (note.Why == "reject") return "rejected";
  if (note.Out) return note.Why == "cancel" ? "canceled" : "noanswer";
  return "missed";
}

std::vector<CallItem> Engine::CallLog() {
  std::lock_guard lock(mu_);
  std::vector<CallItem> rows;
  for (const CallEntry& e : callBook_->Entries()) {
    // Entries of a hidden chat stay in the book and only lose their row here.
    if (rec_.cp(e.Chat).Hidden) continue;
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
  // Newest first; entries with an equal At keep the book's order.
  std::stable_sort(rows.begin(), rows.end(), [](const CallItem& a, const CallItem& b) { return a.At > b.At; });
  return rows;
}

Status Engine::ClearCallLog() {
  std::lock_guard lock(mu_);
  return callBook_->Clear();
}

bool Engine::ChatHidden(std::string_view chat) {
  std::lock_guard lock(mu_);
  return rec_.cp(std::string(chat)).Hidden;
}

}  // namespace zelvo::engine
