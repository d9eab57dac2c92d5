// A cold opening of the engine on the file disk: a store of 100 chats of
// 1,000 messages each (and, for the memory, of 300 such chats), in a
// folder of the current directory.
//
// BM_ColdOpenFreshProcess measures memory: each opening runs in a child
// forked from this small process (the store is written by another child,
// so its making leaves nothing behind here) and reports its resident
// memory after the opening (rss_mb; rss_base_mb is what this process held
// when it forked, and the child starts with). BM_ColdOpen measures the
// time of openings one after another in this process.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

double RssMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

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
int InChild(Fn&& fn, int out_fd = -1) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int code = 1;
    try {
      code = fn(out_fd) ? 0 : 1;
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
  store::testkit::MemVault vault;  // copied into every child by fork

  explicit Fixture(int chats)
      : folder(std::filesystem::current_path() /
               ("zelvo-engine-bench-" + std::to_string(::getpid()) + "-" + std::to_string(chats))) {
    std::filesystem::create_directories(folder);
    const int made = InChild([&](int) {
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

void BM_ColdOpenFreshProcess(benchmark::State& state) {
  Fixture& fixture = TheFixture(static_cast<int>(state.range(0)));
  malloc_trim(0);
  const double base = RssMb();
  std::vector<double> rss;
  for (auto _ : state) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    const int code = InChild(
        [&](int fd) {
          auto e = fixture.Open();
          if (!e) return false;
          const double mb = RssMb();
          return ::write(fd, &mb, sizeof mb) == static_cast<ssize_t>(sizeof mb);
        },
        pipe_fds[1]);
    ::close(pipe_fds[1]);
    double mb = 0;
    const bool got = ::read(pipe_fds[0], &mb, sizeof mb) == static_cast<ssize_t>(sizeof mb);
    ::close(pipe_fds[0]);
    if (code != 0 || !got) {
      state.SkipWithError("the child could not open the engine");
      return;
    }
    rss.push_back(mb);
  }
  std::sort(rss.begin(), rss.end());
  state.counters["rss_mb"] = rss[rss.size() / 2];
  state.counters["rss_max_mb"] = rss.back();
  state.counters["rss_base_mb"] = base;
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
