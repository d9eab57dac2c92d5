// The page frames of one session: each call page (frame number above 0)
// gets a cancellable context that ends when the page calls "apiCancel" with
// its number or a higher one, or when the session stops its engine
// (cancel(0)). Frame numbers at or below the watermark are finished: they
// get a context that is cancelled already. At most kMaxLiveFrames contexts
// stay live; a new one beyond that cancels and drops the oldest.
// Safe for concurrent use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>

namespace zelvo::webhost {

inline constexpr size_t kMaxLiveFrames = 64;

class Frames {
 public:
  // The context of frame `n`; n <= 0 gives one never cancelled.
  std::stop_token of(int64_t n);
  // Raises the watermark to `n` and cancels every live frame up to it;
  // n <= 0 cancels every live frame and leaves the watermark.
  void cancel(int64_t n);
  // How many frames hold a live context.
  size_t live() const;

 private:
  mutable std::mutex mu_;
  int64_t dead_ = 0;
  std::map<int64_t, std::stop_source> live_;
};

}  // namespace zelvo::webhost
