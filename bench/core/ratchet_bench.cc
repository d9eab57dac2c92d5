// The double ratchet per message. Every Encrypt and Decrypt works on a deep
// copy of the record, so the size of the skipped-key store is part of the
// cost of every message; "full" is 2,000 classic skipped keys. The "PQ"
// cases run the post-quantum half too: the sparse ratchet's part in every
// header, its ML-KEM exchanges spread over the messages, and the mix of a
// post-quantum key into every message key.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "core/session/ratchet.h"
#include "core/session/triple.h"
#include "crypto/random.h"

namespace zelvo::core {
namespace {

struct Pair {
  Ratchet alice, bob;
};

Pair newPair() {
  Bytes sk = crypto::Rand(32), ad = crypto::Rand(128);
  crypto::X25519PrivateKey one_time = crypto::NewX25519();
  return Pair{*RatchetInitSender(sk, ad, one_time.PublicKey()), RatchetInitReceiver(one_time, sk, ad)};
}

// Bob holds 2,000 skipped keys of Alice's chain: he read messages 1,000 and
// 2,001 only.
Pair pairWithFullStore() {
  Pair p = newPair();
  for (uint32_t i = 0; i <= 2001; ++i) {
    Encrypted m = *p.alice.Encrypt(Bytes(16, 1));
    if (i == 1000 || i == 2001) (void)p.bob.Decrypt(m.header, m.ciphertext);
  }
  return p;
}

const Bytes kMessage(200, 0x42);

void roundTrips(benchmark::State& state, Pair& p) {
  for (auto _ : state) {
    Encrypted m = *p.alice.Encrypt(kMessage);
    benchmark::DoNotOptimize(p.bob.Decrypt(m.header, m.ciphertext));
  }
}

void BM_RatchetRoundTrip_EmptySkip(benchmark::State& state) {
  Pair p = newPair();
  roundTrips(state, p);
}
BENCHMARK(BM_RatchetRoundTrip_EmptySkip)->Unit(benchmark::kMicrosecond);

void BM_RatchetRoundTrip_FullSkip(benchmark::State& state) {
  Pair p = pairWithFullStore();
  if (p.bob.Skip.size() != 2000) state.SkipWithError("store not full");
  roundTrips(state, p);
}
BENCHMARK(BM_RatchetRoundTrip_FullSkip)->Unit(benchmark::kMicrosecond);

// One message each way per iteration: each side's Decrypt runs a DH step
// (two agreements and a new key).
void BM_RatchetRoundTrip_DHStep(benchmark::State& state) {
  Pair p = newPair();
  for (auto _ : state) {
    Encrypted a = *p.alice.Encrypt(kMessage);
    benchmark::DoNotOptimize(p.bob.Decrypt(a.header, a.ciphertext));
    Encrypted b = *p.bob.Encrypt(kMessage);
    benchmark::DoNotOptimize(p.alice.Decrypt(b.header, b.ciphertext));
  }
}
BENCHMARK(BM_RatchetRoundTrip_DHStep)->Unit(benchmark::kMicrosecond);

// A session as PQXDH leaves it: both halves started from the same key and
// locked.
Pair newPQPair() {
  Pair p = newPair();
  Key32 key = pqAuthKey(crypto::Rand(32));
  (void)p.alice.StartPQ(true, key);
  (void)p.bob.StartPQ(false, key);
  p.alice.PQLock = p.bob.PQLock = true;
  return p;
}

// One message each way per iteration, as BM_RatchetRoundTrip_DHStep, with
// the post-quantum half: about one ML-KEM-768 exchange every 8 iterations
// (key generation, both encapsulation steps, decapsulation).
void BM_RatchetRoundTrip_PQ(benchmark::State& state) {
  Pair p = newPQPair();
  uint64_t start = p.alice.PQEpoch;
  for (auto _ : state) {
    Encrypted a = *p.alice.Encrypt(kMessage);
    if (!p.bob.Decrypt(a.header, a.ciphertext)) state.SkipWithError("bob could not decrypt");
    Encrypted b = *p.bob.Encrypt(kMessage);
    if (!p.alice.Decrypt(b.header, b.ciphertext)) state.SkipWithError("alice could not decrypt");
  }
  state.counters["epochs"] = static_cast<double>(p.alice.PQEpoch - start);
}
BENCHMARK(BM_RatchetRoundTrip_PQ)->Unit(benchmark::kMicrosecond);

// Messages one way only, with the post-quantum half: no DH step, and the
// sparse ratchet only repeats its header chunk.
void BM_RatchetRoundTrip_PQOneWay(benchmark::State& state) {
  Pair p = newPQPair();
  for (auto _ : state) {
    Encrypted m = *p.alice.Encrypt(kMessage);
    benchmark::DoNotOptimize(p.bob.Decrypt(m.header, m.ciphertext));
  }
}
BENCHMARK(BM_RatchetRoundTrip_PQOneWay)->Unit(benchmark::kMicrosecond);

// The deep copy every message makes, of a record with a post-quantum half in
// the middle of an exchange.
void BM_RatchetCopy_PQ(benchmark::State& state) {
  Pair p = newPQPair();
  for (int i = 0; i < 3; ++i) {
    Encrypted a = *p.alice.Encrypt(kMessage);
    (void)p.bob.Decrypt(a.header, a.ciphertext);
    Encrypted b = *p.bob.Encrypt(kMessage);
    (void)p.alice.Decrypt(b.header, b.ciphertext);
  }
  for (auto _ : state) {
    Ratchet copy = p.bob;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_RatchetCopy_PQ)->Unit(benchmark::kMicrosecond);

// Late messages served from the store: each key is found by a scan and
// taken out of the middle. The 1,000 iterations read every other skipped
// message, so the store shrinks from 2,000 keys to 1,000 over the run.
void BM_RatchetDecryptFromFullStore(benchmark::State& state) {
  Pair p = newPair();
  std::vector<Encrypted> late;
  for (uint32_t i = 0; i <= 2001; ++i) {
    Encrypted m = *p.alice.Encrypt(Bytes(16, 1));
    if (i == 1000 || i == 2001) {
      (void)p.bob.Decrypt(m.header, m.ciphertext);
    } else if (i % 2 == 0) {
      late.push_back(std::move(m));
    }
  }
  size_t next = 0;
  for (auto _ : state) {
    const Encrypted& m = late[next++ % late.size()];
    benchmark::DoNotOptimize(p.bob.Decrypt(m.header, m.ciphertext));
  }
}
BENCHMARK(BM_RatchetDecryptFromFullStore)->Unit(benchmark::kMicrosecond)->Iterations(1000);

// The deep copy every message makes.
void BM_RatchetCopy_FullSkip(benchmark::State& state) {
  Pair p = pairWithFullStore();
  for (auto _ : state) {
    Ratchet copy = p.bob;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_RatchetCopy_FullSkip)->Unit(benchmark::kMicrosecond);

// A record with both stores full: 2,000 classic and 2,000 post-quantum
// skipped keys.
Ratchet fullRecord() {
  Ratchet r = pairWithFullStore().bob;
  (void)r.StartPQ(false, crypto::Rand(32));
  Bytes key = crypto::Rand(32);
  for (uint32_t i = 1; i <= 2000; ++i) r.PQSkip.Add(PQSkipIndex{i / 1000 + 1, i}, key);
  return r;
}

void BM_RatchetJsonWrite_FullStores(benchmark::State& state) {
  Ratchet r = fullRecord();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = json::Encode(r);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RatchetJsonWrite_FullStores)->Unit(benchmark::kMicrosecond);

void BM_RatchetJsonRead_FullStores(benchmark::State& state) {
  std::string text = json::Encode(fullRecord());
  for (auto _ : state) benchmark::DoNotOptimize(json::Decode<Ratchet>(text));
  state.counters["json_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_RatchetJsonRead_FullStores)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelvo::core
