#include "callhub/poll_wait.h"

#include <charconv>
#include <optional>
#include <string>

namespace zelvo::callhub {

PollWait::PollWait(Scheduler& scheduler, std::chrono::milliseconds limit, std::stop_token cancel)
    : scheduler_(scheduler),
      timer_(scheduler_.After(limit,
                              [end = end_, timed_out = timedOut_] {
                                timed_out->store(true);
                                end->request_stop();
                              })),
      onCancel_(std::move(cancel), Stop{end_}) {}

PollWait::~PollWait() { scheduler_.Cancel(timer_); }

int64_t AfterOf(const Request& req) {
  std::optional<std::string> a = req.Query("after");
  if (!a) return 0;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(a->data(), a->data() + a->size(), v);
  return ec == std::errc() && end == a->data() + a->size() ? v : 0;
}

}  // namespace zelvo::callhub
