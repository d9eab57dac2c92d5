// The page bridge Core's round trip for a session call: from the page's text
// to the reply posted back, through a dispatcher that answers at once.
// - RoundTrip: one call at a time;
// - Burst/64: 64 calls handed over together, until the last reply;
// - RoundTripBesidePolls: one call at a time while 32 long polls wait.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "pagebridge/core.h"
#include "pagebridge/counter.h"

namespace zelvo::pagebridge {
namespace {

// "echo" answers its arguments; "api" (a long poll) waits until released.
class Answering final : public Dispatcher {
 public:
  Result<Outcome> Call(std::string_view m, const json::RawJson& a, std::optional<Bytes>) override {
    if (m == "api") {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return released_; });
    }
    return Outcome(a);
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

struct Bridge {
  std::shared_ptr<Answering> session = std::make_shared<Answering>();
  Counter replies;  // the replies posted to the page
  Core core{[this] { return session; }, [this](std::string) { replies.Add(); }, "desk."};
  int64_t sent = 0;

  void Call(std::string_view m, std::string_view a) {
    core.Handle(R"({"gen":0,"id":)" + std::to_string(++sent) + R"(,"m":")" + std::string(m) + R"(","a":)" +
                std::string(a) + "}");
  }
};

constexpr char kArgs[] = R"({"chat":"c1","text":"hello"})";

void BM_RoundTrip(benchmark::State& state) {
  Bridge b;
  for (auto _ : state) {
    b.Call("echo", kArgs);
    b.replies.WaitFor(b.sent);
  }
}
BENCHMARK(BM_RoundTrip)->UseRealTime();

void BM_Burst(benchmark::State& state) {
  Bridge b;
  for (auto _ : state) {
    for (int64_t i = 0; i < state.range(0); ++i) b.Call("echo", kArgs);
    b.replies.WaitFor(b.sent);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Burst)->Arg(64)->UseRealTime();

void BM_RoundTripBesidePolls(benchmark::State& state) {
  Bridge b;
  constexpr int64_t kPolls = 32;
  for (int64_t i = 0; i < kPolls; ++i) b.Call("api", R"({"path":"/api/events?after=0","frame":1})");
  int64_t answered = 0;
  for (auto _ : state) {
    b.Call("echo", kArgs);
    b.replies.WaitFor(++answered);
  }
  b.session->Release();
  b.replies.WaitFor(b.sent);
}
BENCHMARK(BM_RoundTripBesidePolls)->UseRealTime();

}  // namespace
}  // namespace zelvo::pagebridge
