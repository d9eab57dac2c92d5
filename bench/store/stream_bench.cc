// Chunk streams of 64 MiB against bare AES-256-GCM over the same bytes, and
// media blobs of the largest recording. The stream benchmarks report
// "x_raw": their time divided by that of one AES-256-GCM pass over the same
// 64 MiB, measured alongside in the same iterations (target: at most 1.15).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "crypto/aead.h"
#include "crypto/random.h"
#include "counting_sink.h"
#include "store/chunk_stream.h"
#include "store/media_seal.h"

namespace zelvo::store {
namespace {

constexpr size_t kStreamBytes = 64 << 20;

const Bytes& Plain() {
  static const Bytes plain = crypto::Rand(kStreamBytes);
  return plain;
}
const Bytes kKey(32, 0x42);
const Bytes kPrefix(7, 0x07);
const Bytes kAad = ToBytes("bench");

double Seconds(auto start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One bare AES-256-GCM pass over the 64 MiB as a single message, into a
// buffer made beforehand: the unit the streams are measured in.
class RawPass {
 public:
  RawPass() : sealed_(kStreamBytes + crypto::kAeadTagSize), out_(kStreamBytes) {
    aead_.SealInto(nonce_, Plain(), kAad, sealed_);
  }
  double Seal() {
    auto start = std::chrono::steady_clock::now();
    aead_.SealInto(nonce_, Plain(), kAad, sealed_);
    benchmark::ClobberMemory();
    return Seconds(start);
  }
  double Open() {
    auto start = std::chrono::steady_clock::now();
    Status st = aead_.OpenInto(nonce_, sealed_, kAad, out_);
    benchmark::DoNotOptimize(st);
    benchmark::ClobberMemory();
    return Seconds(start);
  }

 private:
  crypto::Aead aead_{kKey};
  Bytes nonce_ = Bytes(12, 1);
  Bytes sealed_, out_;
};

// Each iteration times one raw pass and then one stream over the same
// bytes; the reported time is the stream's alone, and x_raw is the ratio of
// the two sums, so both sides see the same machine load.
void Report(benchmark::State& state, double stream_total, double raw_total) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
  state.counters["x_raw"] = stream_total / raw_total;
  state.counters["raw_ms"] = raw_total / state.iterations() * 1000;
}

void BM_StreamWrite64MiB(benchmark::State& state) {
  bool framed = state.range(0) == 1;
  RawPass raw;
  double stream_total = 0, raw_total = 0;
  for (auto _ : state) {
    raw_total += raw.Seal();
    auto start = std::chrono::steady_clock::now();
    CountingSink sink;
    StreamWriter w(sink, kKey, kPrefix, kAad, framed);
    Status st = w.Write(Plain());
    if (st) st = w.Close();
    if (!st) state.SkipWithError("write failed");
    double took = Seconds(start);
    stream_total += took;
    state.SetIterationTime(took);
  }
  Report(state, stream_total, raw_total);
  state.SetLabel(framed ? "framed" : "unframed");
}
BENCHMARK(BM_StreamWrite64MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_StreamRead64MiB(benchmark::State& state) {
  bool framed = state.range(0) == 1;
  BytesSink sink;
  StreamWriter w(sink, kKey, kPrefix, kAad, framed);
  if (!w.Write(Plain()) || !w.Close()) state.SkipWithError("write failed");
  RawPass raw;
  // A buffer that takes a whole sealed chunk is opened into directly.
  Bytes buf(static_cast<size_t>(state.range(1)));
  double stream_total = 0, raw_total = 0;
  for (auto _ : state) {
    raw_total += raw.Open();
    auto start = std::chrono::steady_clock::now();
    ViewSource source(sink.bytes());
    StreamReader r(source, kKey, kPrefix, kAad, framed);
    size_t got = 0;
    while (true) {
      Result<size_t> n = r.Read(buf);
      if (!n) state.SkipWithError("read failed");
      if (!n || *n == 0) break;
      got += *n;
    }
    benchmark::DoNotOptimize(got);
    double took = Seconds(start);
    stream_total += took;
    state.SetIterationTime(took);
  }
  Report(state, stream_total, raw_total);
  state.SetLabel(std::string(framed ? "framed" : "unframed") + ", reads of " + std::to_string(buf.size()));
}
BENCHMARK(BM_StreamRead64MiB)
    ->ArgsProduct({{0, 1}, {64 << 10, kStreamSealedChunk}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The largest recording, 16,776,188 bytes, as a 16 MiB blob.
void BM_SealMedia16MiB(benchmark::State& state) {
  ByteView recording = ByteView(Plain()).first(kMaxRecording);
  for (auto _ : state) benchmark::DoNotOptimize(SealMedia(kKey, recording));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMaxRecording));
}
BENCHMARK(BM_SealMedia16MiB)->Unit(benchmark::kMillisecond);

void BM_OpenMedia16MiB(benchmark::State& state) {
  Bytes blob = SealMedia(kKey, ByteView(Plain()).first(kMaxRecording)).value();
  for (auto _ : state) benchmark::DoNotOptimize(OpenMedia(kKey, blob));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMaxRecording));
}
BENCHMARK(BM_OpenMedia16MiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelvo::store
