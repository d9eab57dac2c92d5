// ML-DSA-65 speed, measured against one OpenSSL X25519 shared-secret
// derivation in the same run (BM_X25519DeriveUnit), so that figures from
// different machines compare. Report the medians of the repetitions.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstdio>

#include "crypto/mldsa65.h"

namespace {

using zelvo::Bytes;
using zelvo::crypto::Mldsa65PrivateKey;
using zelvo::crypto::Mldsa65Verify;

constexpr int kRepetitions = 7;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "mldsa_bench: %s failed\n", what);
    std::abort();
  }
}

EVP_PKEY* NewX25519Key() {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
  Check(ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &key) == 1, "X25519 keygen");
  EVP_PKEY_CTX_free(ctx);
  return key;
}

// The unit: one EVP_PKEY_derive with our key and the peer's set up front.
void BM_X25519DeriveUnit(benchmark::State& state) {
  EVP_PKEY* own = NewX25519Key();
  EVP_PKEY* peer = NewX25519Key();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
  Check(ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1, "X25519 setup");
  unsigned char secret[32];
  for (auto _ : state) {
    size_t len = sizeof secret;
    Check(EVP_PKEY_derive(ctx, secret, &len) == 1, "X25519 derive");
    benchmark::DoNotOptimize(secret);
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(own);
}
BENCHMARK(BM_X25519DeriveUnit)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

const uint8_t kSeed[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                           17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// A message the size of a typical signed transcript.
const Bytes kMessage(200, 0x5A);

void BM_Mldsa65KeyGen(benchmark::State& state) {
  uint8_t seed[32];
  std::copy(std::begin(kSeed), std::end(kSeed), seed);
  for (auto _ : state) {
    auto key = Mldsa65PrivateKey::FromSeed(seed);
    benchmark::DoNotOptimize(key.PublicKey().data());
    ++seed[0];  // a different key each time, as the rejection rates vary by key
  }
}
BENCHMARK(BM_Mldsa65KeyGen)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

// Hedged: fresh randomness each time, so the mean covers the spread of
// rejection rounds.
void BM_Mldsa65Sign(benchmark::State& state) {
  const auto key = Mldsa65PrivateKey::FromSeed(kSeed);
  for (auto _ : state) {
    Bytes sig = key.Sign(kMessage);
    benchmark::DoNotOptimize(sig.data());
  }
}
BENCHMARK(BM_Mldsa65Sign)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

void BM_Mldsa65Verify(benchmark::State& state) {
  const auto key = Mldsa65PrivateKey::FromSeed(kSeed);
  const Bytes sig = key.Sign(kMessage);
  for (auto _ : state) {
    bool ok = Mldsa65Verify(key.PublicKey(), kMessage, sig);
    Check(ok, "verify");
  }
}
BENCHMARK(BM_Mldsa65Verify)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

}  // namespace
