// The Keccak sponge, the hot loop of ML-KEM and ML-DSA. The OpenSSL
// benchmarks are for comparison only (OpenSSL 3.0 squeezes a SHAKE once).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "crypto/keccak.h"

namespace zelvo::crypto {
namespace {

void BM_KeccakF1600(benchmark::State& state) {
  uint64_t lanes[25] = {};
  for (auto _ : state) {
    KeccakF1600(lanes);
    benchmark::DoNotOptimize(lanes);
  }
  state.SetBytesProcessed(state.iterations() * 200);
}
BENCHMARK(BM_KeccakF1600);

// Squeezing a 34-byte seed's stream in the 3-block pieces a matrix sampler
// reads; bytes processed are the squeezed bytes.
void BM_Shake128Squeeze(benchmark::State& state) {
  Bytes seed(34, 0x5a);
  Bytes out(3 * Shake128::kRate);
  const int64_t pieces = state.range(0) / out.size();
  for (auto _ : state) {
    Shake128 xof;
    xof.Absorb(seed);
    for (int64_t i = 0; i < pieces; ++i) xof.Squeeze(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * pieces * out.size());
}
BENCHMARK(BM_Shake128Squeeze)->Arg(504)->Arg(64 * 504);

void BM_OpenSslShake128(benchmark::State& state) {
  Bytes seed(34, 0x5a);
  Bytes out(state.range(0));
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHAKE128", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    EVP_DigestInit_ex2(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, seed.data(), seed.size());
    EVP_DigestFinalXOF(ctx, out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  state.SetBytesProcessed(state.iterations() * out.size());
}
BENCHMARK(BM_OpenSslShake128)->Arg(504)->Arg(64 * 504);

// SHAKE256 as a lattice PRF: a 33-byte input, 128 bytes out.
void BM_Shake256Prf(benchmark::State& state) {
  Bytes in(33, 0x11), out(128);
  for (auto _ : state) {
    Shake256 prf;
    prf.Absorb(in);
    prf.Squeeze(out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Shake256Prf);

void BM_Sha3_256(benchmark::State& state) {
  Bytes in(state.range(0), 0x22);
  for (auto _ : state) benchmark::DoNotOptimize(Sha3_256(in));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha3_256)->Arg(64)->Arg(1184);

}  // namespace
}  // namespace zelvo::crypto
