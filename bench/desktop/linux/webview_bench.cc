// Round trips page → host → page over the web view's channel: a 1 KB call,
// and a 16 MB byte call (base64 both ways), against a bare evaluation in
// the page. Run from the source root (the page comes from tests/data).
#include <benchmark/benchmark.h>

#include "webview_fixture.h"

namespace zelvo::desktop {
namespace {

BrowserRig& rig() {
  static BrowserRig* r = [] {
    std::unique_ptr<BrowserRig> started = BrowserRig::Start();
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

void run(benchmark::State& state, const std::string& expr) {
  BrowserRig& r = rig();
  for (auto _ : state) {
    Result<json::Value> v = r.Eval(expr);
    if (!v) {
      state.SkipWithError(v.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(v);
  }
}

void BM_BareEvaluate(benchmark::State& state) { run(state, "1"); }

void BM_Call1KB(benchmark::State& state) {
  run(state, "page.call({gen: 1, id: 1, m: 'echo', a: window.kilo})");
  state.SetBytesProcessed(state.iterations() * 2 * 1000);
}

void BM_Bytes16MB(benchmark::State& state) {
  run(state, "page.call({gen: 1, id: 2, m: 'bytes', b64: window.big})");
  state.SetBytesProcessed(state.iterations() * 2 * (16 << 20));
}

BENCHMARK(BM_BareEvaluate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Call1KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bytes16MB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelvo::desktop
