// engine_open_probe FOLDER: opens an engine on the store in FOLDER in a
// process of its own, for the memory figures of open_bench.cc. The vault's
// 32-byte key comes on standard input. On success one line goes to standard
// output: the resident memory before the opening and its peak through the
// opening (KB, from /proc/self/status: VmRSS, VmHWM; a new program image
// starts its peak afresh), then the opening's time in microseconds.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "base/clock.h"
#include "base/secret.h"
#include "engine/engine.h"
#include "store/file_disk.h"
#include "store/support/vaults.h"

namespace zelvo::engine {
namespace {

// The field of /proc/self/status in KB, or -1.
long StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

bool ReadKey(Secret& key) {
  size_t got = 0;
  while (got < key.size()) {
    const ssize_t n = ::read(STDIN_FILENO, key.data() + got, key.size() - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

int Probe(const char* folder) {
  Secret key(32);
  if (!ReadKey(key)) {
    std::fprintf(stderr, "engine_open_probe: want the vault's 32-byte key on standard input\n");
    return 2;
  }
  store::testkit::MemVault vault(std::move(key));
  const long before = StatusKb("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  auto e = Engine::OpenOn(store::FileDisk(folder), vault, "https://127.0.0.1:1", SystemClock::Instance());
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  if (!e) {
    std::fprintf(stderr, "engine_open_probe: %s\n", e.error().Message().c_str());
    return 1;
  }
  const long peak = StatusKb("VmHWM:");
  std::printf("%ld %ld %lld\n", before, peak, static_cast<long long>(took.count()));
  (*e)->Close();
  return 0;
}

}  // namespace
}  // namespace zelvo::engine

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: engine_open_probe FOLDER < key\n");
    return 2;
  }
  return zelvo::engine::Probe(argv[1]);
}
