// The updater's download of a 200 MiB program file from a local relay over
// HTTPS (pin check on): the whole Fetch (release list, signature, streamed
// download, flush, size and SHA-256 check, rename) against reading the same
// file with the relay client alone, in the same run; and the peak resident
// size the Fetch adds, measured in a forked child.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "base/encoding.h"
#include "crypto/ed25519.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "desktop/updater.h"
#include "relay/relay_server.h"
#include "relay/test_pki.h"
#include "store/relay_client.h"

namespace zelvo::desktop {
namespace {

namespace fs = std::filesystem;
constexpr char kName[] = "relay.zelvo.test";
constexpr size_t kSize = 200u << 20;

struct Bench {
  relay::TestPki pki = relay::MakeTestPki({kName});
  fs::path dir = fs::temp_directory_path() / ("zelvo-update-bench-" + std::to_string(::getpid()));
  std::unique_ptr<relay::RelayServer> server;
  std::unique_ptr<store::Client> client;
  crypto::Ed25519PrivateKey key = crypto::NewEd25519();
  std::string base;
  store::RelaySettings settings;

  Bench() {
    fs::create_directories(dir / "downloads");
    Bytes program = crypto::Rand(kSize);
    std::ofstream(dir / "downloads" / kReleaseFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(program.data()), static_cast<std::streamsize>(program.size()));
    Update r;
    r.Version = "0.9.0";
    r.Build = 48;
    r.File = "zelvo";
    r.SHA256 = Hex(crypto::Sha256(program));
    r.Size = static_cast<int64_t>(program.size());
    std::string msg = r.Message();
    r.Sig = Base64(key.Sign(ByteView(reinterpret_cast<const uint8_t*>(msg.data()), msg.size())));
    std::ofstream(dir / "downloads" / "versions.json") << R"({"linux-x86_64":)" << json::Encode(r) << "}";

    relay::RelayOptions options;
    options.tls = relay::TlsIdentity{pki.leaf_chain_pem, pki.leaf_key_pem};
    options.downloads_dir = dir / "downloads";
    auto started = relay::RelayServer::Start(options);
    if (!started) throw std::runtime_error(started.error().Message());
    server = std::move(*started);
    std::string host = std::string(kName) + ":" + std::to_string(server->port());
    settings.trust = store::TlsTrust{{pki.root_pin}, pki.root_pem, {host + ":127.0.0.1"}};
    base = "https://" + host;
    client = std::make_unique<store::Client>(store::NewClient(base, settings));
  }
  ~Bench() { fs::remove_all(dir); }

  // An updater downloading through `through` (the shared client unless
  // given one).
  Updater updater(store::Client* through = nullptr) {
    store::Client* c = through != nullptr ? through : client.get();
    Updater u;
    u.Base = base;
    u.Cur = 47;
    u.Pub = Bytes(key.PublicKey().begin(), key.PublicKey().end());
    u.Dir = dir / "root" / "update";
    u.Get = [c](std::stop_token stop, std::string_view address) { return c->Download(stop, address); };
    return u;
  }
};

Bench& shared() {
  static Bench b;
  return b;
}

void BM_ClientDownloadAlone(benchmark::State& state) {
  Bench& b = shared();
  Bytes buf(1 << 16);
  for (auto _ : state) {
    auto stream = b.client->Download({}, b.base + "/download/" + kReleaseFile);
    if (!stream) throw std::runtime_error(stream.error().Message());
    size_t total = 0;
    for (;;) {
      Result<size_t> n = (*stream)->Read(buf);
      if (!n) throw std::runtime_error(n.error().Message());
      if (*n == 0) break;
      total += *n;
    }
    if (total != kSize) throw std::runtime_error("short download");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_ClientDownloadAlone)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_UpdaterFetch(benchmark::State& state) {
  Bench& b = shared();
  Updater u = b.updater();
  for (auto _ : state) {
    state.PauseTiming();
    u.Clean();
    state.ResumeTiming();
    auto got = u.Fetch({});
    if (!got || !*got) throw std::runtime_error(got ? "no update" : got.error().Message());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_UpdaterFetch)->Iterations(3)->Unit(benchmark::kMillisecond);

int64_t statusKiB(std::string_view field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  int64_t kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::string_view(line).starts_with(field) && line[field.size()] == ':') {
      kib = std::strtoll(line + field.size() + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kib;
}

// The growth of the peak resident size over one Fetch, in a child process
// whose peak mark starts from its resident size just before the Fetch.
void BM_UpdaterFetchPeakMemory(benchmark::State& state) {
  Bench& b = shared();
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    b.updater().Clean();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      // The parent's transport thread did not survive the fork: a client of
      // the child's own.
      store::Client own = store::NewClient(b.base, b.settings);
      Updater u = b.updater(&own);
      malloc_trim(0);
      int64_t growth = -1;
      if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        bool reset = std::fputs("5", refs) >= 0;
        if (std::fclose(refs) == 0 && reset) {
          int64_t before = statusKiB("VmHWM");
          auto got = u.Fetch({});
          if (got && *got) growth = statusKiB("VmHWM") - before;
        }
      }
      (void)!::write(fds[1], &growth, sizeof growth);
      ::_exit(0);
    }
    ::close(fds[1]);
    int64_t growth = -1;
    if (::read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    state.counters["peak_growth_MiB"] = static_cast<double>(growth) / 1024.0;
  }
}
BENCHMARK(BM_UpdaterFetchPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelvo::desktop
