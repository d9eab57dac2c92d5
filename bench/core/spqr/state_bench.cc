// The sparse post-quantum ratchet's costs: one whole epoch between two
// states (both ML-KEM halves, every chunk, the full copy of the state that
// each step makes), with and without a lossy channel, and the copy alone.
#include <benchmark/benchmark.h>

#include <random>

#include "core/spqr/state.h"

namespace zelvo::core::spqr {
namespace {

struct Pair {
  State a;
  State b;
};

Pair newPair(int w) {
  Bytes key(32, 0x5A);
  return Pair{*initW(false, key, w), *initW(true, key, w)};
}

// Drives the two states until each has the key of the epoch after `ep`;
// `lossPct` of the messages are lost. Returns the steps taken (one Send
// and one Recv attempt each).
int runEpoch(Pair& p, std::mt19937_64& net, int lossPct, benchmark::State& state) {
  Epoch target = p.a.Ep() + 1;
  int steps = 0;
  bool aDone = false, bDone = false;
  for (bool aTurn = true; !(aDone && bDone); aTurn = !aTurn, ++steps) {
    State& from = aTurn ? p.a : p.b;
    State& to = aTurn ? p.b : p.a;
    Result<SendResult> s = from.Send();
    if (!s) {
      state.SkipWithError("send failed");
      return steps;
    }
    if (s->key) (aTurn ? aDone : bDone) = true;
    if (static_cast<int>(net() % 100) < lossPct) continue;
    Result<RecvResult> r = to.Recv(s->msg);
    if (!r) {
      state.SkipWithError("recv failed");
      return steps;
    }
    if (r->key) (aTurn ? bDone : aDone) = true;
  }
  // Leave both at the same epoch: the next message moves the finished
  // ciphertext side on.
  while (p.a.Ep() != target || p.b.Ep() != target) {
    bool aBehind = p.a.Ep() != target;
    Result<SendResult> s = (aBehind ? p.b : p.a).Send();
    if (s) (void)(aBehind ? p.a : p.b).Recv(s->msg);
  }
  return steps;
}

void BM_EpochAlternating(benchmark::State& state) {
  Pair p = newPair(static_cast<int>(state.range(0)));
  std::mt19937_64 net(1);
  int steps = 0;
  for (auto _ : state) steps += runEpoch(p, net, 0, state);
  state.counters["steps/epoch"] = benchmark::Counter(steps, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EpochAlternating)->Arg(192)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_EpochLoss30(benchmark::State& state) {
  Pair p = newPair(static_cast<int>(state.range(0)));
  std::mt19937_64 net(2);
  int steps = 0;
  for (auto _ : state) steps += runEpoch(p, net, 30, state);
  state.counters["steps/epoch"] = benchmark::Counter(steps, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EpochLoss30)->Arg(192)->Arg(32)->Unit(benchmark::kMillisecond);

// The copy every Send and Recv makes, at the stage where a state holds
// most: B in "Ct1Sampled" with ct1, its encoder and a decoder with points.
void BM_CloneCt1Sampled(benchmark::State& state) {
  Pair p = newPair(static_cast<int>(state.range(0)));
  while (p.b.St() != StateName::kCt1Sampled || p.a.St() != StateName::kHeaderSent) {
    (void)p.b.Recv(p.a.Send()->msg);
    (void)p.a.Recv(p.b.Send()->msg);
  }
  (void)p.b.Recv(p.a.Send()->msg);
  for (auto _ : state) {
    State c = p.b.Clone();
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CloneCt1Sampled)->Arg(192)->Arg(32);

// A Send that only hands out the next key-vector chunk, in the steady state
// of a long loss streak (redundancy chunks, the encoder's caches carried
// from step to step): the copy of the state, the chunk and the message.
void BM_SendChunkStep(benchmark::State& state) {
  Pair p = newPair(static_cast<int>(state.range(0)));
  while (p.a.St() != StateName::kHeaderSent) {
    (void)p.b.Recv(p.a.Send()->msg);
    (void)p.a.Recv(p.b.Send()->msg);
  }
  for (int i = 0; i < 40; ++i) (void)p.a.Send();
  for (auto _ : state) benchmark::DoNotOptimize(p.a.Send());
}
BENCHMARK(BM_SendChunkStep)->Arg(192)->Arg(32);

}  // namespace
}  // namespace zelvo::core::spqr
