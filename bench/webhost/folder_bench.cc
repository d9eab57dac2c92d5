// The record folder's costs against the plain file writes they are made of:
// writes through the web disk against WriteFileAtomic of the same bytes,
// opening a large folder (time and peak memory), and re-keying a large
// folder against copying it with a flush per file.
//
// The folders go under $ZELVO_BENCH_DIR, else the system's temporary folder
// (a real disk: the flushes are the cost being compared).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/atomic_file.h"
#include "crypto/random.h"
#include "webhost/file_idb.h"
#include "webhost/sealed_rec.h"
#include "webhost/web_disk.h"

namespace zelvo::webhost {
namespace {

namespace fs = std::filesystem;

fs::path BenchRoot(const std::string& tag) {
  const char* base = std::getenv("ZELVO_BENCH_DIR");
  fs::path p = fs::path(base ? base : fs::temp_directory_path().string()) /
               ("zelvo-webhost-bench-" + std::to_string(::getpid()) + "-" + tag);
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// The process's peak resident memory in bytes since the last ResetPeak.
int64_t PeakRss() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) * 1024;
  }
  return 0;
}
int64_t CurrentRss() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6)) * 1024;
  }
  return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string RecName(int64_t i) { return "chat-" + std::to_string(i); }

// Writes of range(0) records of range(1) bytes through the web disk.
void BM_WebDiskWrites(benchmark::State& state) {
  const int64_t n = state.range(0), size = state.range(1);
  const Bytes data = crypto::Rand(size);
  const Secret key(crypto::Rand(32));
  for (auto _ : state) {
    state.PauseTiming();
    fs::path root = BenchRoot("writes");
    auto disk = LoadWebDisk(OpenFileIdb(root).value(), nullptr).value();
    if (!disk->Names(key)) state.SkipWithError("names");
    state.ResumeTiming();
    for (int64_t i = 0; i < n; ++i) {
      if (!disk->Write(RecName(i), data)) state.SkipWithError("write");
    }
    state.PauseTiming();
    disk.reset();
    fs::remove_all(root);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * n * size);
}

// The same bytes written whole by the program's one atomic file write.
void BM_WriteFileAtomic(benchmark::State& state) {
  const int64_t n = state.range(0), size = state.range(1);
  const Bytes data = crypto::Rand(size);
  for (auto _ : state) {
    state.PauseTiming();
    fs::path root = BenchRoot("atomic");
    fs::create_directories(root / "data");
    state.ResumeTiming();
    for (int64_t i = 0; i < n; ++i) {
      if (!WriteFileAtomic(root / "data" / (RecName(i) + ".bin"), data)) state.SkipWithError("write");
    }
    state.PauseTiming();
    fs::remove_all(root);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * n * size);
}

// A folder of range(0) sealed records of range(1) bytes, as the desktop
// leaves it.
fs::path SealedFolder(const std::string& tag, int64_t n, int64_t size, const Secret& key) {
  fs::path root = BenchRoot(tag);
  auto idb = OpenFileIdb(root).value();
  Bytes data = crypto::Rand(size);
  for (int64_t i = 0; i < n; ++i) {
    FolderRec f = sealRec(key, RecName(i), data);
    if (!idb->Put(f.name, f.data)) std::abort();
  }
  return root;
}

// OpenFileIdb + All + Names of a large folder; counters give the peak
// memory above what the process held before, against the records' size.
void BM_OpenFolder(benchmark::State& state) {
  const int64_t n = state.range(0), size = state.range(1);
  const Secret key(crypto::Rand(32));
  const fs::path root = SealedFolder("open", n, size, key);
  int64_t peak_over = 0;
  for (auto _ : state) {
    const int64_t before = CurrentRss();
    ResetPeak();
    auto disk = LoadWebDisk(OpenFileIdb(root).value(), nullptr).value();
    if (!disk->Names(key) || disk->Held() != 0) state.SkipWithError("names");
    peak_over = std::max(peak_over, PeakRss() - before);
    state.PauseTiming();
    disk.reset();
    state.ResumeTiming();
  }
  state.counters["records_MB"] = static_cast<double>(n * size) / (1 << 20);
  state.counters["peak_over_MB"] = static_cast<double>(peak_over) / (1 << 20);
  fs::remove_all(root);
}

// Rekey of a loaded folder of range(0) records of range(1) bytes.
void BM_Rekey(benchmark::State& state) {
  const int64_t n = state.range(0), size = state.range(1);
  const Secret key(crypto::Rand(32)), next(crypto::Rand(32));
  const fs::path root = SealedFolder("rekey", n, size, key);
  auto disk = LoadWebDisk(OpenFileIdb(root).value(), nullptr).value();
  if (!disk->Names(key)) state.SkipWithError("names");
  bool flip = false;
  for (auto _ : state) {
    if (!disk->Rekey(flip ? key : next, std::nullopt)) state.SkipWithError("rekey");
    flip = !flip;
  }
  state.SetBytesProcessed(state.iterations() * n * size);
  disk.reset();
  fs::remove_all(root);
}

// Copying the same folder file by file, each written whole and flushed.
void BM_CopyFolder(benchmark::State& state) {
  const int64_t n = state.range(0), size = state.range(1);
  const Secret key(crypto::Rand(32));
  const fs::path root = SealedFolder("copy", n, size, key);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root / "copy");
    fs::create_directories(root / "copy");
    state.ResumeTiming();
    for (const fs::directory_entry& e : fs::directory_iterator(root / "data")) {
      Result<Bytes> data = ReadFile(e.path());
      if (!data || !WriteFileAtomic(root / "copy" / e.path().filename(), *data)) state.SkipWithError("copy");
    }
  }
  state.SetBytesProcessed(state.iterations() * n * size);
  fs::remove_all(root);
}

BENCHMARK(BM_WebDiskWrites)->Args({1000, 2 << 10})->Args({100, 256 << 10})->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WriteFileAtomic)->Args({1000, 2 << 10})->Args({100, 256 << 10})->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OpenFolder)->Args({10000, 20 << 10})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Rekey)->Args({5000, 200 << 10})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CopyFolder)->Args({5000, 200 << 10})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
}  // namespace zelvo::webhost
