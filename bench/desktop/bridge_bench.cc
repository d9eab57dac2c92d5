// The desktop bridge through the real page bridge Core with a fake web view
// that hands each posted text to its own thread, as the real one queues
// texts for the page:
// - desk.info round trips, one at a time: the median is reported;
// - 1,000 session events in one second fanned out to the page: the deepest
//   the web view's queue of texts not yet delivered ever got is reported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/bridge.h"

namespace zelvo::desktop {
namespace {

class NullNative final : public Native {
 public:
  void Dot(bool) override {}
  void InCall(bool) override {}
  void Locked(bool) override {}
  void Notify(bool) override {}
  void Ring(bool, const RingCall&) override {}
  bool Visible() override { return true; }
};

class InfoDesk final : public DeskAPI {
 public:
  json::RawJson Info() override {
    return json::RawJson{R"({"version":"0.8.12","build":"47","autolock":300,"autostart":true,"portable":false,)"
                         R"("hello":false,"lang":"","sysLang":"en","theme":"","art":true,"chip":false,)"
                         R"("chipNow":false,"protector":"keyring"})"};
  }
  void Reset() override {}
  Status Set(std::string_view, const json::Value&) override { return {}; }
  Status ToChip() override { return {}; }
  Status ToKeyring() override { return {}; }
  Status Uninstall() override { return {}; }
  Result<bool> UpdateNow() override { return false; }
  Status Wipe() override { return {}; }
};

// The web view: posted texts wait in a queue until its thread delivers them.
class FakeWebView {
 public:
  FakeWebView() : thread_([this](std::stop_token s) { run(s); }) {}
  ~FakeWebView() {
    thread_.request_stop();
    cv_.notify_all();
  }
  void Post(std::string text) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(text));
    deepest_ = std::max(deepest_, queue_.size());
    cv_.notify_all();
  }
  // Waits until `n` texts have been delivered in all.
  void WaitDelivered(size_t n) {
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return delivered_ >= n; });
  }
  size_t Deepest() {
    std::lock_guard lock(mu_);
    return deepest_;
  }

 private:
  void run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      cv_.wait(lock, stop, [&] { return !queue_.empty(); });
      while (!queue_.empty()) {
        std::string text = std::move(queue_.front());
        queue_.pop_front();
        benchmark::DoNotOptimize(text.data());
        ++delivered_;
      }
      done_.notify_all();
    }
  }
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::condition_variable_any done_;
  std::deque<std::string> queue_;
  size_t deepest_ = 0;
  size_t delivered_ = 0;
  std::jthread thread_;
};

struct Rig {
  ManualScheduler sched;
  NullNative native;
  InfoDesk desk;
  FakeWebView view;
  Bridge bridge{[] { return std::shared_ptr<pagebridge::Dispatcher>(); }, [this](std::string t) { view.Post(std::move(t)); },
                native, nullptr, &desk, sched};
};

void BM_DeskInfoRoundTrip(benchmark::State& state) {
  Rig rig;
  std::vector<double> micros;
  size_t sent = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    rig.bridge.core().Handle(R"({"gen":0,"id":)" + std::to_string(++sent) + R"(,"m":"desk.info"})");
    rig.view.WaitDelivered(sent);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_DeskInfoRoundTrip)->Iterations(10'000)->Unit(benchmark::kMicrosecond);

void BM_EventsFannedOut(benchmark::State& state) {
  for (auto _ : state) {
    Rig rig;
    const json::RawJson data{R"({"chat":"c1","id":"m1","quiet":false})"};
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * i));
      rig.bridge.Emit(i % 2 == 0 ? "notify" : "msg", data);
    }
    rig.view.WaitDelivered(1000);
    state.counters["deepest_queue"] = static_cast<double>(rig.view.Deepest());
  }
}
BENCHMARK(BM_EventsFannedOut)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelvo::desktop
