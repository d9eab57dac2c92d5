// A cold opening of the engine on the file disk: a store of 100 chats of
// 1,000 messages each, in a folder of the current directory. Reports the
// process's resident memory after the opening (rss_mb) and what the
// opening added to it (rss_growth_mb).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/encoding.h"
#include "crypto/random.h"
#include "engine/engine.h"
#include "store/file_disk.h"
#include "store/support/vaults.h"

namespace zelvo::engine {
namespace {

constexpr int kChats = 100;
constexpr int kMessages = 1'000;

double RssMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

struct Fixture {
  std::filesystem::path folder;
  store::testkit::MemVault vault;

  Fixture() : folder(std::filesystem::current_path() / ("zelvo-engine-bench-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(folder);
    auto st = store::OpenStoreOn(store::FileDisk(folder), vault);
    if (!st) throw std::runtime_error(st.error().Message());
    core::Account acc = core::NewAccount();
    for (int c = 0; c < kChats; ++c) {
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
  ~Fixture() { std::filesystem::remove_all(folder); }
};

void BM_ColdOpen(benchmark::State& state) {
  static Fixture fixture;
  malloc_trim(0);
  double before = RssMb(), after = 0;
  for (auto _ : state) {
    auto e = Engine::OpenOn(store::FileDisk(fixture.folder), fixture.vault, "https://127.0.0.1:1",
                            SystemClock::Instance());
    if (!e) {
      state.SkipWithError(e.error().Message().c_str());
      return;
    }
    state.PauseTiming();
    after = RssMb();
    (*e)->Close();
    e->reset();
    malloc_trim(0);
    before = std::min(before, RssMb());
    state.ResumeTiming();
  }
  state.counters["rss_mb"] = after;
  state.counters["rss_growth_mb"] = after - before;
}
BENCHMARK(BM_ColdOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace zelvo::engine
