// One long poll's wait: it ends at the poll limit or as soon as the page
// withdraws the request, whichever comes first; a wake-up of the event list
// in between is the caller's to wait for with Token().
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>

#include "base/scheduler.h"
#include "callhub/api.h"

namespace zelvo::callhub {

class PollWait {
 public:
  PollWait(Scheduler& scheduler, std::chrono::milliseconds limit, std::stop_token cancel);
  ~PollWait();
  PollWait(const PollWait&) = delete;
  PollWait& operator=(const PollWait&) = delete;

  // Requested at the limit or when the page withdraws the request.
  std::stop_token Token() const { return end_->get_token(); }
  // The limit has passed.
  bool TimedOut() const { return timedOut_->load(); }

 private:
  struct Stop {
    std::shared_ptr<std::stop_source> end;
    void operator()() const { end->request_stop(); }
  };
  Scheduler& scheduler_;
  std::shared_ptr<std::stop_source> end_ = std::make_shared<std::stop_source>();
  std::shared_ptr<std::atomic<bool>> timedOut_ = std::make_shared<std::atomic<bool>>(false);
  Scheduler::TimerId timer_;
  std::stop_callback<Stop> onCancel_;
};

// The poll's "after": the last event number the page has seen; 0 when the
// query names none or its value is not a whole number.
int64_t AfterOf(const Request& req);

}  // namespace zelvo::callhub
