/*
 * Hands out stop tokens by frame number and cancels them in number order, with one mutex guarding
 * both the watermark and the map of live sources.
 */
#include "webhost/frames.h"

namespace zelvo::webhost {
namespace {

std::stop_token cancelledToken() {
  static const std::stop_source done = [] {
    std::stop_source s;
    s.request_stop();
    return s;
  }();
  return done.get_token();
}

}  // namespace

std::stop_token Frames::of(int64_t n) {
  if (n <= 0) return {};
  std::lock_guard lock(mu_);
  if (n <= dead_) return cancelledToken();
  auto it = live_.find(n);
  if (it == live_.end()) {
    // The map is sorted by number, so begin() is the lowest frame: with 1 to 64 live, asking for
    // 65 stops 1.
    if (live_.size() >= kMaxLiveFrames) {
      live_.begin()->second.request_stop();
      live_.erase(live_.begin());
    }
    it = live_.emplace(n, std::stop_source{}).first;
  }
  return it->second.get_token();
}

void Frames::cancel(int64_t n) {
  std::lock_guard lock(mu_);
  if (n > dead_) dead_ = n;
  for (auto it = live_.begin(); it != live_.end();) {
    // With 3, 5 and 7 live, cancel(5) stops 3 and 5 and ends at 7.
    if (n > 0 && it->first > n) break;
    it->second.request_stop();
    it = live_.erase(it);
  }
}

size_t Frames::live() const {
  std::lock_guard lock(mu_);
  return live_.size();
}

}  // namespace zelvo::webhost
