// The PIN check at the desktop's costs (main PIN: time 2, 19,456 KiB, one
// lane; duress: time 3, 262,144 KiB, four lanes) against the two bare
// libargon2 calls it is made of, timed in the same run. Reports both
// times, their ratio (the target is at most 1.1) and the process's peak
// resident memory (peak_mb).
#include <argon2.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

#include "base/clock.h"
#include "crypto/random.h"
#include "engine/engine.h"
#include "store/mem_disk.h"
#include "store/support/vaults.h"

namespace zelvo::engine {
namespace {

constexpr PinCost kDesktopDuress{3, 262'144, 4};
constexpr char kPin[] = "20482048";

double PeakMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

double BareMs(const Bytes& salt, const Bytes& dsalt) {
  uint8_t out[32];
  const auto start = std::chrono::steady_clock::now();
  for (auto [s, c] : {std::pair{&salt, kMainPinCost}, std::pair{&dsalt, kDesktopDuress}}) {
    if (argon2id_hash_raw(c.t, c.m, c.p, kPin, sizeof(kPin) - 1, s->data(), s->size(), out, sizeof(out)) !=
        ARGON2_OK) {
      return -1;
    }
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_CheckPinDesktopCosts(benchmark::State& state) {
  SetDuressCost(kDesktopDuress);
  store::testkit::MemVault vault;
  auto e = Engine::OpenOn(store::NewMemDisk(), vault, "", SystemClock::Instance());
  if (!e || !(*e)->SetPIN("", kPin) || !(*e)->SetDuress(kPin, "9090909090")) {
    state.SkipWithError("no engine");
    return;
  }
  const Bytes salt = crypto::Rand(16), dsalt = crypto::Rand(16);
  double bare = 0, check = 0;
  for (auto _ : state) {
    bare += BareMs(salt, dsalt);
    const auto start = std::chrono::steady_clock::now();
    if (!(*e)->CheckPIN(kPin).status) state.SkipWithError("check failed");
    check += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["bare_ms"] = bare / n;
  state.counters["check_ms"] = check / n;
  state.counters["ratio"] = check / bare;
  state.counters["peak_mb"] = PeakMb();
  SetDuressCost({});
}
BENCHMARK(BM_CheckPinDesktopCosts)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace zelvo::engine
