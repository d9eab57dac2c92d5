// A cold opening of the engine on the file disk: a store of 100 chats of
// 1,000 messages each (and, for the memory, of 300 such chats), in a
// folder of the current directory.
//
// BM_ColdOpenFreshProcess measures memory: each opening runs in a new
// program, engine_open_probe (open_probe.cc, beside this one), whose
// resident memory starts afresh whatever this process holds; the store is
// written by a forked child, so its making leaves nothing behind here. It
// reports the peak resident memory of the probe through the opening
// (rss_peak_mb, the median; rss_peak_max_mb), what the probe held before
// the opening (rss_before_mb: its program, libraries and the vault), and
// the opening's time in that fresh process (open_ms). BM_ColdOpen measures
// the time of openings one after another in this process.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "crypto/random.h"
#include "engine/engine.h"
#include "store/file_disk.h"
#include "store/support/vaults.h"

namespace zelvo::engine {
namespace {

constexpr int kMessages = 1'000;

void WriteStore(const std::filesystem::path& folder, store::Vault& vault, int chats) {
  auto st = store::OpenStoreOn(store::FileDisk(folder), vault);
  if (!st) throw std::runtime_error(st.error().Message());
  core::Account acc = core::NewAccount();
  for (int c = 0; c < chats; ++c) {
    auto contact = std::make_shared<core::Contact>();
    contact->ID = Hex(crypto::Rand(8));
    contact->Name = "Собеседник " + std::to_string(c);
    contact->Peer.Sign = crypto::Rand(32);
    contact->Peer.DH = crypto::Rand(32);
    contact->Box = crypto::Rand(32);
    contact->Notify = crypto::Rand(32);
    acc.Contacts.push_back(contact);
    core::Chat chat;
    for (int m = 0; m < kMessages; ++m) {
      core::Msg msg;
      msg.ID = Hex(crypto::Rand(16));
      msg.Mine = m % 2 == 0;
      msg.At = 1'700'000'000'000 + int64_t{m} * 60'000;
      msg.Text = "Сообщение номер " + std::to_string(m) + ": встретимся завтра в десять у входа";
      msg.State = msg.Mine ? int64_t{core::kSeen} : int64_t{0};
      msg.SeenAt = msg.At + 1'000;
      chat.Msgs.push_back(std::move(msg));
    }
    if (!(*st)->Put("chat-" + contact->ID, chat)) throw std::runtime_error("chat write failed");
  }
  Result<Secret> raw = core::MarshalAccount(acc);
  if (!raw || !(*st)->PutRaw("account", raw->view())) throw std::runtime_error("account write failed");
}

// Runs `fn` in a child process and gives its exit status (0 = success).
template <class Fn>
int InChild(Fn&& fn) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int code = 1;
    try {
      code = fn() ? 0 : 1;
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

struct Fixture {
  std::filesystem::path folder;
  store::testkit::MemVault vault;  // copied into the writing child by fork; its key goes to every probe

  explicit Fixture(int chats)
      : folder(std::filesystem::current_path() /
               ("zelvo-engine-bench-" + std::to_string(::getpid()) + "-" + std::to_string(chats))) {
    std::filesystem::create_directories(folder);
    const int made = InChild([&] {
      WriteStore(folder, vault, chats);
      return true;
    });
    if (made != 0) throw std::runtime_error("the store could not be written");
  }
  ~Fixture() { std::filesystem::remove_all(folder); }

  Result<std::unique_ptr<Engine>> Open() {
    return Engine::OpenOn(store::FileDisk(folder), vault, "https://127.0.0.1:1", SystemClock::Instance());
  }
};

Fixture& TheFixture(int chats) {
  if (chats == 300) {
    static Fixture large(300);
    return large;
  }
  static Fixture fixture(100);
  return fixture;
}

// What one probe run reports.
struct ProbeRun {
  double before_mb = 0;
  double peak_mb = 0;
  double open_ms = 0;
};

std::filesystem::path ProbePath() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "engine_open_probe";
}

// Runs the probe on the fixture's store, handing it the vault's key through
// a pipe; its report comes back through another.
std::optional<ProbeRun> RunProbe(Fixture& fixture) {
  const std::string probe = ProbePath().string(), folder = fixture.folder.string();
  int key_pipe[2], report_pipe[2];
  if (::pipe(key_pipe) != 0) return std::nullopt;
  if (::pipe(report_pipe) != 0) {
    ::close(key_pipe[0]);
    ::close(key_pipe[1]);
    return std::nullopt;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(key_pipe[0], STDIN_FILENO);
    ::dup2(report_pipe[1], STDOUT_FILENO);
    for (int fd : {key_pipe[0], key_pipe[1], report_pipe[0], report_pipe[1]}) ::close(fd);
    ::execl(probe.c_str(), probe.c_str(), folder.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(key_pipe[0]);
  ::close(report_pipe[1]);
  const Secret& key = fixture.vault.Kek();
  const bool sent = pid > 0 && ::write(key_pipe[1], key.data(), key.size()) == static_cast<ssize_t>(key.size());
  ::close(key_pipe[1]);
  std::string report;
  char buf[256];
  for (ssize_t n; pid > 0 && (n = ::read(report_pipe[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
  ::close(report_pipe[0]);
  if (pid < 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  long before_kb = 0, peak_kb = 0;
  long long open_us = 0;
  if (!sent || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(report.c_str(), "%ld %ld %lld", &before_kb, &peak_kb, &open_us) != 3) {
    return std::nullopt;
  }
  return ProbeRun{before_kb / 1024.0, peak_kb / 1024.0, open_us / 1000.0};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_ColdOpenFreshProcess(benchmark::State& state) {
  Fixture& fixture = TheFixture(static_cast<int>(state.range(0)));
  std::vector<double> before, peak, open;
  for (auto _ : state) {
    std::optional<ProbeRun> run = RunProbe(fixture);
    if (!run) {
      state.SkipWithError("the probe could not open the engine (is engine_open_probe built beside this program?)");
      return;
    }
    before.push_back(run->before_mb);
    peak.push_back(run->peak_mb);
    open.push_back(run->open_ms);
  }
  state.counters["rss_before_mb"] = Median(before);
  state.counters["rss_peak_mb"] = Median(peak);
  state.counters["rss_peak_max_mb"] = *std::max_element(peak.begin(), peak.end());
  state.counters["open_ms"] = Median(open);
}
BENCHMARK(BM_ColdOpenFreshProcess)->ArgName("chats")->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ColdOpen(benchmark::State& state) {
  Fixture& fixture = TheFixture(100);
  for (auto _ : state) {
    auto e = fixture.Open();
    if (!e) {
      state.SkipWithError(e.error().Message().c_str());
      return;
    }
    state.PauseTiming();
    (*e)->Close();
    e->reset();
    malloc_trim(0);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ColdOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace zelvo::engine
