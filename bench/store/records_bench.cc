// Record files and backups of 100 MB: writing and reading the records
// alone (1,000 records of 100 kB; and reading a million of 100 bytes), and
// a backup (record file in a chunk stream) with the Argon2id derivation done
// once outside the timed loop; the derivation at the default-strength cost
// is measured on its own.
#include <benchmark/benchmark.h>

#include <string>

#include "crypto/random.h"
#include "counting_sink.h"
#include "store/backup.h"
#include "store/record_file.h"

namespace zelvo::store {
namespace {

constexpr size_t kTotal = 100'000'000;
constexpr size_t kRecordSize = 100'000;  // 1,000 records of 100 kB

const Bytes& Data() {
  static const Bytes data = crypto::Rand(kTotal);
  return data;
}

Status PutAll(RecWriter& w) {
  for (size_t at = 0, i = 0; at < kTotal; at += kRecordSize, ++i) {
    if (Status st = w.Put("rec-" + std::to_string(i), ByteView(Data()).subspan(at, kRecordSize)); !st) return st;
  }
  return w.Close();
}

Status Discard(std::string_view, ByteView data) {
  benchmark::DoNotOptimize(data.data());
  return {};
}

void BM_RecordFileWrite100MB(benchmark::State& state) {
  Data();
  for (auto _ : state) {
    CountingSink sink;
    RecWriter w(sink);
    if (!PutAll(w)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_RecordFileWrite100MB)->Unit(benchmark::kMillisecond);

void BM_RecordFileRead100MB(benchmark::State& state) {
  BytesSink file;
  RecWriter w(file);
  if (!PutAll(w)) state.SkipWithError("write failed");
  for (auto _ : state) {
    ViewSource source(file.bytes());
    if (!ReadRecords(source, Discard)) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_RecordFileRead100MB)->Unit(benchmark::kMillisecond);

// The same 100 MB as a million records of 100 bytes, near the most a file
// may hold: the per-record work (length, name, size, the name check) rather
// than the hashing of the data.
void BM_RecordFileReadSmallRecords(benchmark::State& state) {
  constexpr size_t kSmall = 100;
  BytesSink file;
  RecWriter w(file);
  for (size_t i = 0; i < kTotal / kSmall; ++i) {
    if (!w.Put("r-" + std::to_string(i), ByteView(Data()).subspan(i * kSmall, kSmall))) state.SkipWithError("write failed");
  }
  if (!w.Close()) state.SkipWithError("write failed");
  for (auto _ : state) {
    ViewSource source(file.bytes());
    if (!ReadRecords(source, Discard)) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (kTotal / kSmall)));
}
BENCHMARK(BM_RecordFileReadSmallRecords)->Unit(benchmark::kMillisecond);

// The body of a backup: the key is derived once, outside the loop.
void BM_BackupWrite100MB(benchmark::State& state) {
  Data();
  BackupHeader header;
  header.Kind = kBackupCode;
  header.Cost = {1, 8, 1};
  Secret key = BackupKey(AsBytes("012345678901234567890123456789"), header).value();
  for (auto _ : state) {
    CountingSink sink;
    StreamWriter body(sink, key, header.Prefix, header.Bytes(), false);
    RecWriter w(body);
    if (!PutAll(w) || !body.Close()) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_BackupWrite100MB)->Unit(benchmark::kMillisecond);

void BM_BackupRead100MB(benchmark::State& state) {
  BackupHeader header;
  header.Kind = kBackupCode;
  header.Cost = {1, 8, 1};
  Secret key = BackupKey(AsBytes("012345678901234567890123456789"), header).value();
  BytesSink file;
  StreamWriter body(file, key, header.Prefix, header.Bytes(), false);
  RecWriter w(body);
  if (!PutAll(w) || !body.Close()) state.SkipWithError("write failed");
  for (auto _ : state) {
    ViewSource source(file.bytes());
    StreamReader r(source, key, header.Prefix, header.Bytes(), false);
    if (!ReadRecords(r, Discard)) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_BackupRead100MB)->Unit(benchmark::kMillisecond);

// The key derivation alone, at costs (T, M KiB, P) from the cheapest the
// header allows up to 3 passes over 64 MiB in 4 lanes.
void BM_BackupKey(benchmark::State& state) {
  BackupHeader header;
  header.Kind = kBackupPassphrase;
  header.Cost = {static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)),
                 static_cast<uint8_t>(state.range(2))};
  for (auto _ : state) {
    if (!BackupKey(AsBytes("correct horse battery"), header)) state.SkipWithError("derivation failed");
  }
}
BENCHMARK(BM_BackupKey)->Args({1, 8, 1})->Args({3, 65536, 4})->Args({3, 262144, 4})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zelvo::store
