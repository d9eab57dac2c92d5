// Sealing and opening the largest payload of each envelope size. Each costs
// one X25519 key, one or two X25519 agreements and AES-256-GCM over the
// whole envelope.
#include <benchmark/benchmark.h>

#include "core/session/envelope.h"
#include "crypto/random.h"

namespace zelvo::core {
namespace {

void BM_SealEnvelope(benchmark::State& state) {
  crypto::X25519PrivateKey device = crypto::NewX25519();
  Bytes notify = crypto::Rand(32);
  Bytes payload = crypto::Rand(Capacity(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        SealEnvelope(payload, device.PublicKey(), notify, HintKind::kMessage, {}, UnixSeconds(1700000000), false));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SealEnvelope)->Arg(1024)->Arg(16384)->Arg(262144)->Unit(benchmark::kMicrosecond);

void BM_OpenEnvelope(benchmark::State& state) {
  crypto::X25519PrivateKey device = crypto::NewX25519();
  Bytes notify = crypto::Rand(32);
  Bytes payload = crypto::Rand(Capacity(static_cast<size_t>(state.range(0))));
  Bytes env =
      *SealEnvelope(payload, device.PublicKey(), notify, HintKind::kMessage, {}, UnixSeconds(1700000000), false);
  for (auto _ : state) benchmark::DoNotOptimize(OpenEnvelope(device, env));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OpenEnvelope)->Arg(1024)->Arg(16384)->Arg(262144)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelvo::core
