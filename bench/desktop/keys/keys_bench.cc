// Run pinned to two cores, as the desktop's costs were set for:
//   taskset -c 0,1 build/release/bench/desktop/keys/keys_bench
// Argon2Keeper.OpenPIN should stay within 1.1× of the bare libargon2 call;
// on swtpm the medians should be OpenKek ≤ 50 ms, SealPIN ≤ 1 s (a new RSA
// key per seal), OpenPIN ≤ 100 ms.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "crypto/random.h"
#include "desktop/keys/argon2_keeper.h"
#include "desktop/keys/kek.h"
#include "desktop/keys/tpm_keeper.h"
#include "desktop/linux/tpm_chip.h"
#include "service_process.h"

namespace zelvo::desktop {
namespace {

namespace fs = std::filesystem;

// Linux gives ru_maxrss in KiB, so 262144 becomes 256 MiB. It is a high-water mark of the whole
// process: memory freed by one benchmark still counts in the figure of the next.
double peakMiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

Secret layerSecret() {
  Secret s(32);
  crypto::Rand(s.span());
  return s;
}

void BM_Argon2KeeperOpenPIN(benchmark::State& state) {
  keys::Argon2Keeper keeper;  // the desktop's costs: 3 passes, 256 MiB, 4 lanes
  // Sealed once before the loop, so that only opening is timed.
  Bytes record = *keeper.SealPIN(layerSecret(), "0123456789");
  for (auto _ : state) {
    Result<Secret> s = keeper.OpenPIN(record, "0123456789");
    if (!s) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(s);
  }
  state.counters["peak_MiB"] = peakMiB();
}
// Wall time, because the four lanes may run on threads whose work the main thread's CPU time would
// miss.
BENCHMARK(BM_Argon2KeeperOpenPIN)->Name("Argon2Keeper.OpenPIN")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_BareArgon2id(benchmark::State& state) {
  Bytes salt = crypto::Rand(34);
  uint8_t out[32];
  const char pin[] = "0123456789";
  for (auto _ : state) {
    // The memory cost is in KiB: 262'144 / 1024 = 256 MiB, the keeper's own setting, as are the 3
    // passes and 4 lanes. The length 10 leaves out the NUL that ends pin.
    int rc = argon2id_hash_raw(3, 262'144, 4, pin, 10, salt.data(), salt.size(), out, sizeof out);
    if (rc != ARGON2_OK) state.SkipWithError("argon2 failed");
    benchmark::DoNotOptimize(out);
  }
  state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(BM_BareArgon2id)->Name("libargon2.argon2id_hash_raw")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// One swtpm for the TPM benchmarks, on Unix sockets in a folder of its own,
// started on first use and stopped at exit.
struct Swtpm {
  fs::path dir = fs::temp_directory_path() / ("keys-bench-" + std::to_string(::getpid()));
  // Built from dir, so it must stay declared after it: members are initialised in the order of
  // declaration.
  fs::path socket = dir / "swtpm.sock";
  testing::ServiceProcess process;
  std::shared_ptr<TpmChipHost> host;
  keys::KekPlatform platform;
  bool ok = false;

  Swtpm() {
    fs::create_directories(dir / "state");
    fs::create_directories(dir / "root");
    // The && chain stops at the first failure: ok is true only once the process has started and
    // both sockets have appeared.
    ok = process.Start({"swtpm", "socket", "--tpm2", "--server", "type=unixio,path=" + socket.string(), "--ctrl",
                        "type=unixio,path=" + socket.string() + ".ctrl", "--tpmstate", "dir=" + (dir / "state").string(),
                        "--flags", "not-need-init,startup-clear"},
                       dir / "swtpm.log") &&
         testing::WaitForSocket(socket.string() + ".ctrl") && testing::WaitForSocket(socket);
    // Made even when the start failed, so a benchmark must check ok before using the chip.
    host = std::make_shared<TpmChipHost>(dir / "root", TpmOptions{"swtpm:path=" + socket.string(), ""});
    platform.chip = host;
  }
  ~Swtpm() {
    // Stopped before its folder goes, since its state, log and sockets live there.
    process.Stop();
    fs::remove_all(dir);
  }
};

Swtpm& swtpm() {
  static Swtpm s;
  return s;
}

void BM_OpenKek(benchmark::State& state) {
  Swtpm& t = swtpm();
  // One untimed open first: a failure skips the benchmark, and work needed only the first time
  // stays out of the figures.
  if (!t.ok || !keys::OpenKek(t.platform, t.dir / "root")) return state.SkipWithError("no swtpm");
  for (auto _ : state) {
    Result<keys::OpenedKek> kek = keys::OpenKek(t.platform, t.dir / "root");
    if (!kek) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(kek);
  }
}
// Each repetition averages 10 opens, and the report gives only aggregates, the median among them,
// over the 5 repetitions.
BENCHMARK(BM_OpenKek)->Name("OpenKek")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_TpmKeeperSealPIN(benchmark::State& state) {
  Swtpm& t = swtpm();
  if (!t.ok) return state.SkipWithError("no swtpm");
  keys::TpmKeeper keeper(t.host, keys::KeyPrefix(t.dir / "root") + "pin-");
  Secret secret = layerSecret();
  for (auto _ : state) {
    Result<Bytes> record = keeper.SealPIN(secret, "123456");
    if (!record) state.SkipWithError("seal failed");
    // The clock stands still during Drop, so the figure is for sealing alone.
    state.PauseTiming();
    keeper.Drop(*record);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TpmKeeperSealPIN)->Name("tpmKeeper.SealPIN")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_TpmKeeperOpenPIN(benchmark::State& state) {
  Swtpm& t = swtpm();
  if (!t.ok) return state.SkipWithError("no swtpm");
  keys::TpmKeeper keeper(t.host, keys::KeyPrefix(t.dir / "root") + "pin-");
  // One seal outside the loop keeps the making of the RSA key out of the opening time.
  Result<Bytes> record = keeper.SealPIN(layerSecret(), "123456");
  if (!record) return state.SkipWithError("seal failed");
  for (auto _ : state) {
    Result<Secret> s = keeper.OpenPIN(*record, "123456");
    if (!s) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(s);
  }
  // Dropped only here, because each pass of the loop opens this same record.
  keeper.Drop(*record);
}
BENCHMARK(BM_TpmKeeperOpenPIN)->Name("tpmKeeper.OpenPIN")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace zelvo::desktop
