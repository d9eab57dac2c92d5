// Put and get of one record on each disk, reported in units of one
// AES-256-GCM seal of the same size measured in the same run ("seals"), so
// that what the store and the disk add to the cipher stands out. The work
// disk is the current folder; the tmpfs disk is /dev/shm.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>

#include "crypto/aead.h"
#include "crypto/random.h"
#include "store/file_disk.h"
#include "store/mem_disk.h"
#include "store/store.h"
#include "store/support/vaults.h"

namespace zelvo::store {
namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds of one seal of `size` bytes, measured once per size.
double SealNanos(size_t size) {
  static std::mutex mu;
  static std::map<size_t, double> measured;
  std::lock_guard lock(mu);
  if (auto it = measured.find(size); it != measured.end()) return it->second;
  const Bytes key = crypto::Rand(32), nonce = crypto::Rand(12), data = crypto::Rand(size);
  int64_t rounds = 0;
  const auto start = Clock::now();
  auto elapsed = Clock::duration::zero();
  while (rounds < 20 || elapsed < std::chrono::milliseconds(300)) {
    benchmark::DoNotOptimize(crypto::Seal(key, nonce, data, AsBytes("chat-1")));
    ++rounds;
    elapsed = Clock::now() - start;
  }
  return measured[size] = std::chrono::duration<double, std::nano>(elapsed).count() / rounds;
}

// A folder for one benchmark's records, removed afterwards.
class BenchDir {
 public:
  explicit BenchDir(const std::filesystem::path& base)
      : path_(base / ("zelvo-store-bench-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~BenchDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

enum class Where { kMemory, kTmpfs, kWorkDisk };

std::shared_ptr<Disk> DiskIn(Where where, std::optional<BenchDir>& dir) {
  if (where == Where::kMemory) return NewMemDisk();
  dir.emplace(where == Where::kTmpfs ? std::filesystem::path("/dev/shm") : std::filesystem::current_path());
  return FileDisk(dir->path());
}

void Report(benchmark::State& state, size_t size, Clock::duration elapsed) {
  const double per_op = std::chrono::duration<double, std::nano>(elapsed).count() / state.iterations();
  state.counters["seals"] = per_op / SealNanos(size);
  state.counters["seal_us"] = SealNanos(size) / 1000;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

void BM_Put(benchmark::State& state, Where where) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::optional<BenchDir> dir;
  testkit::MemVault vault;
  std::shared_ptr<Store> store = OpenStoreOn(DiskIn(where, dir), vault).value();
  const Bytes value = crypto::Rand(size);
  const auto start = Clock::now();
  for (auto _ : state) {
    if (!store->PutRaw("chat-1", value)) state.SkipWithError("put failed");
  }
  Report(state, size, Clock::now() - start);
}

void BM_Get(benchmark::State& state, Where where) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::optional<BenchDir> dir;
  testkit::MemVault vault;
  std::shared_ptr<Store> store = OpenStoreOn(DiskIn(where, dir), vault).value();
  if (!store->PutRaw("chat-1", crypto::Rand(size))) state.SkipWithError("put failed");
  const auto start = Clock::now();
  for (auto _ : state) {
    Result<std::optional<Bytes>> got = store->GetRaw("chat-1");
    if (!got || !got->has_value()) state.SkipWithError("get failed");
    benchmark::DoNotOptimize(got);
  }
  Report(state, size, Clock::now() - start);
}

#define STORE_SIZES ->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime()

BENCHMARK_CAPTURE(BM_Put, memory, Where::kMemory) STORE_SIZES;
BENCHMARK_CAPTURE(BM_Put, tmpfs, Where::kTmpfs) STORE_SIZES;
BENCHMARK_CAPTURE(BM_Put, work_disk, Where::kWorkDisk) STORE_SIZES;
BENCHMARK_CAPTURE(BM_Get, memory, Where::kMemory) STORE_SIZES;
BENCHMARK_CAPTURE(BM_Get, tmpfs, Where::kTmpfs) STORE_SIZES;
BENCHMARK_CAPTURE(BM_Get, work_disk, Where::kWorkDisk) STORE_SIZES;

}  // namespace
}  // namespace zelvo::store
