// The events a session posts to its page, kept in the order posted as
// "EVENT DATA" texts (the event's name, a space, its JSON), for cases that
// wait for an event, count them, or look at those posted since a mark.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "webhost/guest.h"

namespace zelvo::webhost::testkit {

// Safe for concurrent use: the session posts from its own tasks while the
// case reads and waits.
class PostedEvents {
 public:
  using Match = std::function<bool(const std::string& event)>;

  // `bound`: how long Await waits for an event before it gives up.
  explicit PostedEvents(std::chrono::milliseconds bound) : bound_(bound) {}
  PostedEvents(const PostedEvents&) = delete;
  PostedEvents& operator=(const PostedEvents&) = delete;

  // The poster to hand the session: it records every event here. This
  // object must outlive the session.
  Poster Recorder() {
    return [this](std::string_view event, const json::RawJson& data) {
      std::lock_guard lock(mu_);
      events_.push_back(std::string(event) + " " + data.text);
      posted_.notify_all();
    };
  }

  // How many events were posted so far: the mark of the events to come.
  size_t Count() {
    std::lock_guard lock(mu_);
    return events_.size();
  }

  // How many of the posted events read exactly `text`.
  size_t Count(std::string_view text) {
    std::lock_guard lock(mu_);
    return static_cast<size_t>(std::count(events_.begin(), events_.end(), text));
  }

  // The events posted after the first `mark`, in order.
  std::vector<std::string> Since(size_t mark) {
    std::lock_guard lock(mu_);
    if (mark >= events_.size()) return {};
    return {events_.begin() + static_cast<std::ptrdiff_t>(mark), events_.end()};
  }

  // Waits for the first event posted after the first `mark` that `match`
  // accepts, offering `match` each event once, in order: its text, or ""
  // when none came within the bound. While it waits, `step` (when given)
  // runs about every 10 ms, without the lock held: a case whose session
  // runs on a manual clock moves the clock with it.
  std::string Await(const Match& match, size_t mark = 0, const std::function<void()>& step = {}) {
    const auto give_up = std::chrono::steady_clock::now() + bound_;
    std::unique_lock lock(mu_);
    for (size_t seen = mark;;) {
      for (; seen < events_.size(); ++seen) {
        if (match(events_[seen])) return events_[seen];
      }
      if (std::chrono::steady_clock::now() >= give_up) return "";
      if (step) {
        lock.unlock();
        step();
        lock.lock();
      }
      posted_.wait_for(lock, std::chrono::milliseconds(10), [&] { return events_.size() > seen; });
    }
  }

 private:
  const std::chrono::milliseconds bound_;
  std::mutex mu_;
  std::condition_variable posted_;
  std::vector<std::string> events_;
};

}  // namespace zelvo::webhost::testkit
