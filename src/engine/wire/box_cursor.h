// The stored receive cursor of one own mailbox, as a received batch moves
// it: the current mailbox's `After`, a retired mailbox's entry in
// `OldAfter`, or nothing for a mailbox already forgotten. Holds a pointer
// into the state; used under the engine lock while the batch runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/life/state.h"

namespace zelvo::engine {

class BoxCursor {
 public:
  // The current mailbox.
  static BoxCursor Current(State& s) { return BoxCursor(s, "", true); }
  // A retired mailbox by its hex address.
  static BoxCursor Retired(State& s, std::string key) { return BoxCursor(s, std::move(key), true); }
  // A mailbox neither current nor retired: reads 0, moves nothing.
  static BoxCursor Forgotten(State& s) { return BoxCursor(s, "", false); }

  int64_t get() const {
    if (!known_) return 0;
    if (key_.empty()) return s_->After;
    auto it = s_->OldAfter.find(key_);
    return it == s_->OldAfter.end() ? 0 : it->second;
  }

  // Moves the cursor, remembering what it was for restore.
  void set(int64_t next) {
    if (!known_) return;
    if (key_.empty()) {
      previous_ = s_->After;
      s_->After = next;
      return;
    }
    auto it = s_->OldAfter.find(key_);
    if (it != s_->OldAfter.end()) previous_ = it->second;
    s_->OldAfter[key_] = next;
  }

  // Puts the cursor back as it was before set: a retired entry that did not
  // exist is removed again.
  void restore() {
    if (!known_) return;
    if (key_.empty()) {
      if (previous_) s_->After = *previous_;
    } else if (previous_) {
      s_->OldAfter[key_] = *previous_;
    } else {
      s_->OldAfter.erase(key_);
    }
  }

 private:
  BoxCursor(State& s, std::string key, bool known) : s_(&s), key_(std::move(key)), known_(known) {}

  State* s_;
  std::string key_;  // empty: the current mailbox
  bool known_;
  std::optional<int64_t> previous_;
};

}  // namespace zelvo::engine
