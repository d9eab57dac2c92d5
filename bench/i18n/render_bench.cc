// The program's side of the texts: wording an error (every failed call and
// every error line of the log goes through Render), and the one-time build
// of the reduced copies of all the embedded tables on first use.
#include <benchmark/benchmark.h>

#include "i18n/langs.h"
#include "i18n/render.h"
#include "i18n/tables.h"

namespace zelvo::i18n {
namespace {

// An error text with one nested text: its cause.
void BM_RenderErrorWithCause(benchmark::State& state) {
  const Text text = T("win.err.chipDownWhy").Sub("cause", T("err.core.decrypt"));
  const std::string lang = state.range(0) == 0 ? "ru" : "en";
  Render(lang, text);  // the tables are built and parsed outside the timing
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = Render(lang, text);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(lang);
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_RenderErrorWithCause)->Arg(0)->Arg(1);

// The first lookup of a fresh table set: reads and reduces every embedded
// table (all 36 when they are all written), then parses one language.
void BM_FirstUseOfTheReducedCopies(benchmark::State& state) {
  for (auto _ : state) {
    Tables tables(ReadEmbedded);
    benchmark::DoNotOptimize(tables.Find("en"));
  }
  size_t present = 0;
  for (std::string_view code : kLangCodes) present += ReadEmbedded("i18n/" + std::string(code) + ".json") ? 1 : 0;
  state.counters["tables"] = static_cast<double>(present);
}
BENCHMARK(BM_FirstUseOfTheReducedCopies)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelvo::i18n
