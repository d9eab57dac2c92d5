// A stop token that is requested once a time limit has passed, or as soon
// as an outer token is: the deadline of a group of relay calls. The limit
// runs on a thread of its own from construction; destroying the object ends
// that thread at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace zelvo::engine {

class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit, std::stop_token outer = {})
      : outer_(std::move(outer), [this] { source_.request_stop(); }),
        timer_([this, limit](std::stop_token own) {
          std::mutex m;
          std::condition_variable_any cv;
          std::unique_lock lock(m);
          if (!cv.wait_for(lock, own, limit, [] { return false; }) && !own.stop_requested()) {
            source_.request_stop();
          }
        }) {}
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
  std::stop_callback<std::function<void()>> outer_;
  std::jthread timer_;  // last: it stops and joins before source_ goes
};

}  // namespace zelvo::engine
