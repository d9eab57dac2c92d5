// The erasure code at the ratchet's narrow width: a 1,152-byte key vector at
// width 32 needs 36 chunks, and a receiver that lost every systematic chunk
// interpolates all of its lanes from redundancy, the dearest case.
#include <benchmark/benchmark.h>

#include <random>

#include "core/spqr/erasure.h"

namespace zelvo::core::spqr {
namespace {

constexpr int kWidth = 32;
constexpr size_t kLen = 1152;
constexpr size_t kChunks = kLen / kWidth;
constexpr uint16_t kFirstRedundant = 1000;

Bytes samplePayload() {
  std::mt19937_64 rng(1152);
  Bytes b(kLen);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// A new encoder handing out 36 redundancy chunks, its lane interpolators
// built on the first of them.
void BM_EncodeRedundancy(benchmark::State& state) {
  Bytes payload = samplePayload();
  for (auto _ : state) {
    Encoder enc = *NewEncoder(kWidth, payload);
    for (size_t k = 0; k < kChunks; ++k) {
      benchmark::DoNotOptimize(enc.ChunkAt(static_cast<uint16_t>(kFirstRedundant + k)));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLen));
}
BENCHMARK(BM_EncodeRedundancy);

// One more redundancy chunk from an encoder whose interpolators exist: the
// cost of each later outgoing message.
void BM_EncodeNextChunk(benchmark::State& state) {
  Encoder enc = *NewEncoder(kWidth, samplePayload());
  enc.ChunkAt(kFirstRedundant);
  uint16_t index = kFirstRedundant;
  for (auto _ : state) benchmark::DoNotOptimize(enc.ChunkAt(++index));
}
BENCHMARK(BM_EncodeNextChunk);

// A new decoder taking 36 redundancy chunks and rebuilding the payload.
void BM_DecodeFromRedundancy(benchmark::State& state) {
  Bytes payload = samplePayload();
  Encoder enc = *NewEncoder(kWidth, payload);
  std::vector<Bytes> chunks;
  for (size_t k = 0; k < kChunks; ++k) chunks.push_back(enc.ChunkAt(static_cast<uint16_t>(kFirstRedundant + k)));
  for (auto _ : state) {
    Decoder dec = *NewDecoder(kWidth, kLen);
    for (size_t k = 0; k < kChunks; ++k) dec.Add(static_cast<uint16_t>(kFirstRedundant + k), chunks[k]);
    std::optional<Bytes> out = dec.Decoded();
    if (out != payload) state.SkipWithError("decoded payload differs");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLen));
}
BENCHMARK(BM_DecodeFromRedundancy);

}  // namespace
}  // namespace zelvo::core::spqr
