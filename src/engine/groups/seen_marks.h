// The seen marks of the account's own group lines ("gseen"): for each line
// how many members it went to and which of them reported it seen or its
// view-once file viewed. A line counts as seen (its file as viewed) once as
// many members reported it as it was sent to. The marks own their table;
// the senders and the receive path reach it through the calls below.
//
// Every call expects the engine lock held.
#pragma once

#include <cstdint>
#include <string>

#include "core/account/body.h"
#include "core/account/contact.h"
#include "engine/groups/groups.h"

namespace zelvo::engine {

struct Context;

class SeenMarks {
 public:
  explicit SeenMarks(Context& e) : e_(e) {}
  SeenMarks(const SeenMarks&) = delete;
  SeenMarks& operator=(const SeenMarks&) = delete;

  // Reads "gseen" when the engine opens; an unreadable record reads as
  // empty.
  void Load();
  // Waits for `members` seen marks of an own group line (replacing an
  // earlier count) and writes the marks.
  void Track(const std::string& chat, const std::string& msg, int64_t members);
  // A member's "seen" body for the group chat: the lines it names are
  // marked, their timers started; the chat is changed in memory (the
  // caller writes it) and the marks are written.
  void Apply(const std::string& chat, const core::Contact& c, const core::Body& b);
  const SeenTable& Table() const { return gseen_; }

 private:
  friend struct EngineInternals;  // tests

  // Forgets the marks of lines no longer in their chat, then writes the
  // table.
  void save();

  Context& e_;
  SeenTable gseen_;
};

}  // namespace zelvo::engine
