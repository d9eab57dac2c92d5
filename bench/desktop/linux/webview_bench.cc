// Round trips page → host → page over the web view's channel: a 1 KB call,
// and a 16 MB byte call (base64 both ways), against a bare evaluation in
// the page; then the parts of the byte call alone: the bytes one way only,
// and 16 MB of base64 carried by a bare evaluation each way. Run from the
// source root (the page comes from tests/data).
//
// The work happens in the browser's processes and on the web view's own
// threads, so times are wall-clock; "host_cpu_ms" is the CPU time this
// process (the web view and the bridge, all threads) spent per round trip.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>

#include "webview_fixture.h"

namespace zelvo::desktop {
namespace {

// A 16 MB call may take long on a loaded machine; the bound is only there
// so that a lost answer ends the run.
constexpr std::chrono::milliseconds kTimeout{180'000};

BrowserRig& rig() {
  static BrowserRig* r = [] {
    std::unique_ptr<BrowserRig> started = BrowserRig::Start(kTimeout);
    if (!started || !started->LoadPage(1)) std::abort();
    // 16 MiB of bytes, base64-encoded once in the page.
    if (!started->Eval("(() => { const b = new Uint8Array(16 << 20); for (let i = 0; i < b.length; ++i) b[i] = i * 7;"
                       " let s = ''; for (let i = 0; i < b.length; i += 0x8000)"
                       " s += String.fromCharCode.apply(null, b.subarray(i, i + 0x8000));"
                       " window.big = btoa(s); window.kilo = 'x'.repeat(1000); return true; })()")) {
      std::abort();
    }
    return started.release();
  }();
  return *r;
}

double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

void run(benchmark::State& state, const std::string& expr) {
  BrowserRig& r = rig();
  double cpu_start = processCpuSeconds();
  for (auto _ : state) {
    Result<json::Value> v = r.Eval(expr);
    if (!v) {
      state.SkipWithError(v.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(v);
  }
  state.counters["host_cpu_ms"] = (processCpuSeconds() - cpu_start) * 1000 / static_cast<double>(state.iterations());
}

constexpr int64_t kBig = 16 << 20;

void BM_BareEvaluate(benchmark::State& state) { run(state, "1"); }

void BM_Call1KB(benchmark::State& state) {
  run(state, "page.call({gen: 1, id: 1, m: 'echo', a: window.kilo})");
  state.SetBytesProcessed(state.iterations() * 2 * 1000);
}

void BM_Bytes16MB(benchmark::State& state) {
  run(state, "page.call({gen: 1, id: 2, m: 'bytes', b64: window.big})");
  state.SetBytesProcessed(state.iterations() * 2 * kBig);
}

// Page to host only: the answer is the byte count.
void BM_BytesToHost16MB(benchmark::State& state) {
  run(state, "page.call({gen: 1, id: 3, m: 'size', b64: window.big})");
  state.SetBytesProcessed(state.iterations() * kBig);
}

// The base64 text in an evaluation's answer (browser to host).
void BM_EvalAnswer16MB(benchmark::State& state) {
  run(state, "window.big");
  state.SetBytesProcessed(state.iterations() * kBig);
}

// The base64 text as a string in an evaluated expression (host to page).
void BM_EvalExpression16MB(benchmark::State& state) {
  static const std::string expr = [] {
    Result<json::Value> big = rig().Eval("window.big");
    if (!big) std::abort();
    return "'" + big->as_string() + "'.length";
  }();
  run(state, expr);
  state.SetBytesProcessed(state.iterations() * kBig);
}

BENCHMARK(BM_BareEvaluate)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Call1KB)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Bytes16MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BytesToHost16MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EvalAnswer16MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EvalExpression16MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zelvo::desktop
