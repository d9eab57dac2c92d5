// The "home" page method on a 500-chat account (50 lines each), through the
// method table with its reply encoded: one caller alone, and callers side by
// side as the pages' concurrent calls run on tasks of their own. Each run
// reports the 99th percentile of one call as "p99_ms".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/encoding.h"
#include "bench/engine/engine_bench.h"
#include "crypto/random.h"
#include "engine/engine.h"
#include "store/mem_disk.h"
#include "store/support/vaults.h"
#include "webhost/method_table.h"

namespace zelvo::webhost {
namespace {

constexpr int64_t kStart = 1'700'000'000'000;

struct World {
  ManualClock clock{kStart + 1'000'000'000};
  store::testkit::MemVault vault;
  std::unique_ptr<engine::Engine> e;
  std::shared_ptr<CallHub> hub = SilentHub();
  Frames frames;

  World(int chats, int per_chat) {
    auto opened = engine::Engine::OpenOn(store::NewMemDisk(), vault, "http://127.0.0.1:1", clock);
    if (!opened) throw std::runtime_error(opened.error().Message());
    e = std::move(*opened);
    engine::EngineBench::WithChats(*e, [&](core::Account& acc, auto& histories) {
      for (int c = 0; c < chats; ++c) {
        auto contact = std::make_shared<core::Contact>();
        contact->ID = Hex(crypto::Rand(8));
        contact->Name = (c % 2 ? "Contact " : "Собеседник ") + std::to_string(c);
        acc.Contacts.push_back(contact);
        core::Chat& chat = histories[contact->ID];
        for (int m = 0; m < per_chat; ++m) {
          core::Msg msg;
          msg.ID = Hex(crypto::Rand(16));
          msg.Mine = m % 2 == 0;
          msg.At = kStart + int64_t{c} * 7 + int64_t{m} * 60'000;
          msg.Text = "Встретимся завтра в десять у входа " + std::to_string(m);
          msg.SeenAt = msg.At;
          chat.Msgs.push_back(std::move(msg));
        }
      }
    });
  }

  Sess sess() {
    Sess s;
    s.e = e.get();
    s.h = hub.get();
    s.f = &frames;
    s.clock = &clock;
    return s;
  }
};

World& HomeWorld() {
  static World w(500, 50);
  return w;
}

void BM_Home(benchmark::State& state) {
  World& w = HomeWorld();
  const Method& home = methodTable().at("home");
  Sess s = w.sess();
  const json::RawJson none{"{}"};
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Result<json::RawJson> out = home(s, none);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!out) state.SkipWithError(out.error().Message().c_str());
    benchmark::DoNotOptimize(out);
  }
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  // Each thread's own 99th percentile, averaged over the threads.
  state.counters["p99_ms"] =
      benchmark::Counter(ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_Home)->Unit(benchmark::kMillisecond)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace zelvo::webhost
