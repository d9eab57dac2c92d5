/*
 * Keeps the call log in a vector and writes the whole of it back to one record when a change is
 * made. Add, UnlogMissed and DropChat change memory first and then save, while Clear writes first,
 * so its failure leaves both as they were.
 */
#include "engine/calls/call_book.h"

#include <algorithm>
#include <utility>

#include "base/log.h"

namespace zelvo::engine {

void CallBook::Load() {
  if (Result<bool> got = st_.Get("calllog", entries_); !got) entries_.clear();
}

void CallBook::Add(CallEntry entry) {
  auto same = std::find_if(entries_.begin(), entries_.end(),
                           [&](const CallEntry& e) { return e.ID == entry.ID && e.Chat == entry.Chat; });
  if (same != entries_.end()) {
    // The first result recorded for a call stays, unless the call turns
    // out answered after all or talked longer than logged.
    if (entry.Res != "answered") return;
    // With 40 s logged as answered, a repeat of 30 s or 40 s is dropped and one of 55 s replaces
    // the entry in place.
    if (same->Res == "answered" && same->Dur >= entry.Dur) return;
    *same = std::move(entry);
  } else {
    entries_.push_back(std::move(entry));
    // New entries go to the back, so cutting from the front drops the oldest.
    if (entries_.size() > kCallLogMax) entries_.erase(entries_.begin(), entries_.end() - kCallLogMax);
  }
  save();
}

void CallBook::save() {
  if (Status s = st_.Put("calllog", entries_); !s) Log("журнал звонков не записан: " + s.error().Message());
}

void CallBook::UnlogMissed(const std::string& chat, const std::string& call_id) {
  if (std::erase_if(entries_, [&](const CallEntry& e) {
        return e.Chat == chat && e.ID == call_id && e.Res == "missed";
      }) > 0) {
    save();
  }
}

void CallBook::DropChat(const std::string& chat) {
  if (std::erase_if(entries_, [&](const CallEntry& e) { return e.Chat == chat; }) > 0) save();
}

Status CallBook::Clear() {
  if (Status s = st_.Put("calllog", std::vector<CallEntry>{}); !s) return s;
  entries_.clear();
  return {};
}

}  // namespace zelvo::engine
