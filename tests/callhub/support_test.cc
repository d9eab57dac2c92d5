// The hub's small parts: query parameters of a page request and the timers
// of the running program.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "base/wake_signal.h"
#include "callhub/api.h"
#include "callhub/timers.h"

namespace zelvo::callhub {
namespace {

TEST(RequestTest, QueryParametersAreFoundAndDecoded) {
  struct Case {
    std::string target, name;
    std::optional<std::string> value;
  } cases[] = {
      {"/api/events?after=3&p=12", "p", "12"},
      {"/api/events?after=3&p=12", "after", "3"},
      {"/api/events?after=&p=1", "after", ""},
      {"/api/events?after", "after", ""},
      {"/api/events", "p", std::nullopt},
      {"/api/events?pp=1", "p", std::nullopt},
      {"/api/events?p=1&p=2", "p", "1"},
      {"/api/events?p=%31%32", "p", "12"},
      {"/api/events?%70=4", "p", "4"},
      {"/api/events?p=a+b%2", "p", "a b%2"},
      {"/api/events?p=%zz", "p", "%zz"},
  };
  for (const Case& c : cases) {
    Request r;
    r.target = c.target;
    EXPECT_EQ(r.Query(c.name), c.value) << c.target << " " << c.name;
    EXPECT_EQ(r.Path(), "/api/events");
  }
}

TEST(ThreadTimersTest, FireInTimeOrderUnlessCancelled) {
  ThreadTimers timers;
  std::mutex mu;
  std::vector<int> fired;
  Gate last;
  auto note = [&](int n) {
    return [&, n] {
      std::lock_guard lock(mu);
      fired.push_back(n);
      if (n == 3) last.Close();
    };
  };
  timers.After(std::chrono::milliseconds(30), note(3));
  const Timers::Id dropped = timers.After(std::chrono::milliseconds(10), note(2));
  timers.After(std::chrono::milliseconds(0), note(1));
  timers.Cancel(dropped);
  timers.Cancel(dropped);  // harmless when repeated
  ASSERT_TRUE(last.WaitFor(std::stop_token(), std::chrono::seconds(10)));
  std::lock_guard lock(mu);
  EXPECT_EQ(fired, (std::vector<int>{1, 3}));
}

TEST(ThreadTimersTest, PendingTimersDieWithTheTimers) {
  bool fired = false;
  {
    ThreadTimers timers;
    timers.After(std::chrono::hours(1), [&fired] { fired = true; });
  }
  EXPECT_FALSE(fired);
}

}  // namespace
}  // namespace zelvo::callhub
