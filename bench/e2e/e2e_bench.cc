// From a send on phone driver B to the line on the desktop-role driver D:
// the relay program over HTTPS on loopback, A and B contacts, D linked to
// A, all real processes (see tools/demo). 200 texts one after another; the
// time of each runs from B's send command to D's "message" event after
// which D's chat holds the text. Median and 95th percentile in ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "build_paths.h"
#include "demo/driver.h"
#include "demo/run.h"

namespace zelvo::demo {
namespace {

constexpr int kTexts = 200;

RunOptions Options() {
  return {.relay_bin = build_paths::kRelayBin,
          .phone_bin = build_paths::kPhoneBin,
          .logs = build_paths::kLogs,
          .step_limit = std::chrono::seconds(60)};
}

bool HasText(Driver& d, const std::string& chat, const std::string& text) {
  Result<Reply> read = d.Call({.cmd = "read", .chat = chat}, In(std::chrono::seconds(30)));
  if (!read) return false;
  return std::any_of(read->lines.begin(), read->lines.end(), [&](const Line& l) { return l.text == text; });
}

void BM_SendToDesktop(benchmark::State& state) {
  Result<std::unique_ptr<Stage>> stage = Stage::Set(Options());
  if (!stage) {
    state.SkipWithError(stage.error().Message().c_str());
    return;
  }
  Driver& b = (*stage)->b();
  Driver& d = (*stage)->d();
  std::vector<double> ms;
  std::vector<double> send_ms;  // until B's driver answered the send
  for (auto _ : state) {
    for (int i = 0; i < kTexts; ++i) {
      const std::string text = "bench text " + std::to_string(i);
      size_t events = d.Count("message");
      const auto start = std::chrono::steady_clock::now();
      if (!b.Call({.cmd = "send", .text = text, .chat = (*stage)->a_on_b()}, In(std::chrono::seconds(30)))) {
        state.SkipWithError("B could not send");
        return;
      }
      send_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      while (true) {
        if (!d.AwaitEvent("message", events, In(std::chrono::seconds(30)))) {
          state.SkipWithError("the text did not reach D");
          return;
        }
        const auto arrived = std::chrono::steady_clock::now();
        events = d.Count("message");
        if (HasText(d, (*stage)->b_on_a(), text)) {
          ms.push_back(std::chrono::duration<double, std::milli>(arrived - start).count());
          break;
        }
      }
    }
  }
  std::sort(ms.begin(), ms.end());
  std::sort(send_ms.begin(), send_ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[(ms.size() * 95) / 100];
  state.counters["max_ms"] = ms.back();
  state.counters["send_median_ms"] = send_ms[send_ms.size() / 2];
}
BENCHMARK(BM_SendToDesktop)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zelvo::demo
