// The primitives over OpenSSL. BM_X25519Derive, one X25519 shared-secret
// derivation, is the unit the protocol benchmarks are measured in.
#include <benchmark/benchmark.h>

#include "crypto/aead.h"
#include "crypto/ed25519.h"
#include "crypto/hash.h"
#include "crypto/hkdf.h"
#include "crypto/x25519.h"

namespace zelvo::crypto {
namespace {

void BM_X25519Derive(benchmark::State& state) {
  X25519PrivateKey own = NewX25519();
  auto peer = NewX25519().PublicKey();
  for (auto _ : state) {
    auto shared = DH(own, peer);
    benchmark::DoNotOptimize(shared);
  }
}
BENCHMARK(BM_X25519Derive);

// The same agreement with the peer's key taken in once, as the ratchet
// step uses it for its two agreements.
void BM_X25519DerivePrepared(benchmark::State& state) {
  X25519PrivateKey own = NewX25519();
  X25519PublicKey peer = X25519PublicKey::FromBytes(NewX25519().PublicKey()).value();
  for (auto _ : state) {
    auto shared = DH(own, peer);
    benchmark::DoNotOptimize(shared);
  }
}
BENCHMARK(BM_X25519DerivePrepared);

// A key read from its stored scalar and then used: its one multiplication
// for the public key, made on first use.
void BM_X25519FromScalarAndUse(benchmark::State& state) {
  const Secret scalar = NewX25519().Scalar();
  for (auto _ : state) benchmark::DoNotOptimize(X25519PrivateKey::FromScalar(scalar).value().PublicKey());
}
BENCHMARK(BM_X25519FromScalarAndUse);

void BM_X25519NewKey(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(NewX25519());
}
BENCHMARK(BM_X25519NewKey);

// One message key: 44 bytes (AES key and nonce) from a 32-byte secret.
void BM_HKDF(benchmark::State& state) {
  Bytes ikm(32, 0x11);
  for (auto _ : state) benchmark::DoNotOptimize(HKDF(ikm, {}, "zelvo-msg-v1", 44));
}
BENCHMARK(BM_HKDF);

void BM_HmacSha256(benchmark::State& state) {
  Bytes key(32, 0x22), data{0x01};
  for (auto _ : state) benchmark::DoNotOptimize(hmacSHA256(key, data));
}
BENCHMARK(BM_HmacSha256);

void BM_Sha256(benchmark::State& state) {
  Bytes data(state.range(0), 0x33);
  for (auto _ : state) benchmark::DoNotOptimize(Sha256(data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(64)->Arg(1024);

// Seal and Open as the protocol calls them: a fresh cipher per call.
void BM_AesGcmSeal(benchmark::State& state) {
  Bytes key(32, 0x44), nonce(12, 0x55), ad(93, 0x66), plaintext(state.range(0), 0x77);
  for (auto _ : state) benchmark::DoNotOptimize(Seal(key, nonce, plaintext, ad));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesGcmSeal)->Arg(1024)->Arg(64 * 1024);

void BM_AesGcmOpen(benchmark::State& state) {
  Bytes key(32, 0x44), nonce(12, 0x55), ad(93, 0x66), plaintext(state.range(0), 0x77);
  Bytes sealed = Seal(key, nonce, plaintext, ad);
  for (auto _ : state) benchmark::DoNotOptimize(Open(key, nonce, sealed, ad));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesGcmOpen)->Arg(1024)->Arg(64 * 1024);

// One cipher object reused, as chunked streams do.
void BM_AesGcmSealReusedCipher(benchmark::State& state) {
  Bytes key(32, 0x44), nonce(12, 0x55), plaintext(state.range(0), 0x77);
  Aead cipher(key);
  for (auto _ : state) benchmark::DoNotOptimize(cipher.Seal(nonce, plaintext, {}));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AesGcmSealReusedCipher)->Arg(1024)->Arg(64 * 1024);

void BM_Ed25519Sign(benchmark::State& state) {
  Ed25519PrivateKey key = NewEd25519();
  Bytes message(200, 0x88);
  for (auto _ : state) benchmark::DoNotOptimize(key.Sign(message));
}
BENCHMARK(BM_Ed25519Sign);

void BM_Ed25519Verify(benchmark::State& state) {
  Ed25519PrivateKey key = NewEd25519();
  Bytes message(200, 0x88);
  auto signature = key.Sign(message);
  for (auto _ : state) {
    bool ok = Ed25519Verify(key.PublicKey(), message, signature);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_Ed25519Verify);

}  // namespace
}  // namespace zelvo::crypto
