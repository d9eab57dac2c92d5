// Tells the pages when the record folder stops taking writes and when it
// takes them again: one "saveFail" for a run of failed writes, one "saveOk"
// at the first success after it. The host gives Done to the web disk as
// its write-result hook. Safe for concurrent use.
#pragma once

#include <atomic>

#include "base/error.h"
#include "webhost/guest.h"

namespace zelvo::webhost {

class SaveWatch {
 public:
  explicit SaveWatch(Poster post) : post_(std::move(post)) {}
  void Done(const Status& result) {
    const bool failed = !result;
    if (failing_.exchange(failed) == failed) return;
    if (post_) post_(failed ? "saveFail" : "saveOk", json::RawJson{"{}"});
  }
  // Forgets a failure without telling (the disk was detached).
  void Reset() { failing_ = false; }

 private:
  Poster post_;
  std::atomic<bool> failing_{false};
};

}  // namespace zelvo::webhost
