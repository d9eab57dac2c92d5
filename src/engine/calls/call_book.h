// This device's call log as the engine keeps it: the entries in memory,
// oldest first, loaded from and written whole to the record "calllog"
// after every change. Its caller holds the engine lock for every step; a
// failed write is only logged, and memory keeps the change.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "engine/calls/call_log.h"
#include "store/store.h"

namespace zelvo::engine {

class CallBook {
 public:
  explicit CallBook(store::Store& st) : st_(st) {}

  // Reads "calllog"; an unreadable record reads as an empty log.
  void Load();
  // Adds the entry, or for a call and chat already logged replaces it only
  // when the new result is "answered" and the old one was not, or talked
  // less; more than kCallLogMax entries: the oldest go. Saved when changed.
  void Add(CallEntry entry);
  // Removes the chat's "missed" entries of the call / every entry of the
  // chat; saved when any went.
  void UnlogMissed(const std::string& chat, const std::string& call_id);
  void DropChat(const std::string& chat);
  // Writes an empty log first, then forgets the entries; the store's
  // error, the log unchanged then.
  Status Clear();
  const std::vector<CallEntry>& Entries() const { return entries_; }

 private:
  void save();

  store::Store& st_;
  std::vector<CallEntry> entries_;
};

}  // namespace zelvo::engine
