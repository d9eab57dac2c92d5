/*
 * Times hybrid signing and verification of a 200-byte message, with identity and inputs built
 * before the timed loop.
 */
#include <benchmark/benchmark.h>

#include "core/session/sig.h"

namespace zelvo::core {
namespace {

void BM_HybridSign(benchmark::State& state) {
  Identity id = Identity::New();
  Bytes msg(200, 7);
  for (auto _ : state) benchmark::DoNotOptimize(HybridSign(id, "hello", msg));
}
BENCHMARK(BM_HybridSign)->Unit(benchmark::kMicrosecond);

void BM_HybridVerify(benchmark::State& state) {
  Identity id = Identity::New();
  Bundle b = id.Bundle();
  Bytes msg(200, 7);
  // Signed once, with the same "hello" and message that the loop passes to HybridVerify, so
  // signing stays out of the measured time.
  Bytes sig = HybridSign(id, "hello", msg);
  for (auto _ : state) benchmark::DoNotOptimize(HybridVerify(b, "hello", msg, sig));
}
BENCHMARK(BM_HybridVerify)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelvo::core
