// ML-KEM-768 operations, each to be read against BM_X25519DeriveUnit: one
// OpenSSL X25519 shared-secret derivation measured in the same run.
// Targets: key from seed ≤ 1.25 units, encapsulation ≤ 1.4 (one-shot, and
// Encaps1 + Encaps2 together), decapsulation ≤ 1.7.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>

#include "core/mlkeminc/decaps_key.h"
#include "core/mlkeminc/incremental.h"
#include "crypto/keccak.h"

namespace {

using namespace zelvo;
using namespace zelvo::core::mlkeminc;

Bytes fixedBytes(size_t n, uint8_t start) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + 37 * i);
  return b;
}

DecapsKey benchKey() { return *NewDecapsKey(fixedBytes(64, 1)); }

RandomSource sourceOver(const Bytes& m) {
  return [&m](std::span<uint8_t> out) -> Status {
    std::copy_n(m.begin(), out.size(), out.begin());
    return {};
  };
}

void BM_X25519DeriveUnit(benchmark::State& state) {
  EVP_PKEY* own = nullptr;
  EVP_PKEY* peer = nullptr;
  EVP_PKEY_CTX* gen = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
  if (!gen || EVP_PKEY_keygen_init(gen) != 1 || EVP_PKEY_keygen(gen, &own) != 1 ||
      EVP_PKEY_keygen(gen, &peer) != 1) {
    state.SkipWithError("X25519 key generation failed");
    return;
  }
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
  if (!ctx || EVP_PKEY_derive_init(ctx) != 1 || EVP_PKEY_derive_set_peer(ctx, peer) != 1) {
    state.SkipWithError("X25519 derive setup failed");
    return;
  }
  uint8_t secret[32];
  for (auto _ : state) {
    size_t len = sizeof secret;
    if (EVP_PKEY_derive(ctx, secret, &len) != 1) std::abort();
    benchmark::DoNotOptimize(secret);
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_CTX_free(gen);
  EVP_PKEY_free(own);
  EVP_PKEY_free(peer);
}
BENCHMARK(BM_X25519DeriveUnit);

void BM_NewDecapsKey(benchmark::State& state) {
  const Bytes seed = fixedBytes(64, 1);
  for (auto _ : state) {
    auto key = NewDecapsKey(seed);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_NewDecapsKey);

// One-shot encapsulation to a key already parsed (the matrix is expanded at
// parse time), with the given m so that only the scheme is measured.
void BM_Encapsulate(benchmark::State& state) {
  const EncapsulationKey768 ek = benchKey().EncapsulationKey();
  const Bytes m = fixedBytes(32, 2);
  for (auto _ : state) {
    auto e = ek.EncapsulateWith(m);
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_Encapsulate);

// One-shot encapsulation from the 1,184 bytes a peer sends: parse and check,
// expand the matrix, encapsulate.
void BM_EncapsulateFromBytes(benchmark::State& state) {
  const Bytes ekBytes = benchKey().EncapsulationKey().Bytes();
  const Bytes m = fixedBytes(32, 2);
  for (auto _ : state) {
    auto e = ParseEncapsulationKey(ekBytes)->EncapsulateWith(m);
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_EncapsulateFromBytes);

void BM_Encaps1(benchmark::State& state) {
  const Bytes header = benchKey().Header();
  const Bytes m = fixedBytes(32, 2);
  const RandomSource source = sourceOver(m);
  for (auto _ : state) {
    auto first = Encaps1(source, header);
    benchmark::DoNotOptimize(first);
  }
}
BENCHMARK(BM_Encaps1);

void BM_Encaps2(benchmark::State& state) {
  const DecapsKey key = benchKey();
  const Bytes header = key.Header(), vector = key.EKVector();
  const Bytes m = fixedBytes(32, 2);
  auto first = Encaps1(sourceOver(m), header);
  for (auto _ : state) {
    auto ct2 = Encaps2(first->state, header, vector);
    benchmark::DoNotOptimize(ct2);
  }
}
BENCHMARK(BM_Encaps2);

void BM_Encaps1AndEncaps2(benchmark::State& state) {
  const DecapsKey key = benchKey();
  const Bytes header = key.Header(), vector = key.EKVector();
  const Bytes m = fixedBytes(32, 2);
  const RandomSource source = sourceOver(m);
  for (auto _ : state) {
    auto first = Encaps1(source, header);
    auto ct2 = Encaps2(first->state, header, vector);
    first->state.Wipe();
    benchmark::DoNotOptimize(ct2);
  }
}
BENCHMARK(BM_Encaps1AndEncaps2);

void BM_Decaps(benchmark::State& state) {
  const DecapsKey key = benchKey();
  const Bytes ct = key.EncapsulationKey().EncapsulateWith(fixedBytes(32, 2))->ciphertext;
  for (auto _ : state) {
    auto k = key.Decaps(ct);
    benchmark::DoNotOptimize(k);
  }
}
BENCHMARK(BM_Decaps);

// The sponge's permutation, which the hashing above is made of: the key from
// a seed runs it 43 times, Encaps1 35 and Encaps2 9 (the matrix, the noise,
// the hashes), encapsulation to a parsed key 8, decapsulation 17. Reading the
// figures above against it shows how much of each is hashing.
void BM_KeccakF1600(benchmark::State& state) {
  uint64_t lanes[25] = {1};
  for (auto _ : state) {
    crypto::KeccakF1600(lanes);
    benchmark::DoNotOptimize(lanes);
  }
}
BENCHMARK(BM_KeccakF1600);

}  // namespace
