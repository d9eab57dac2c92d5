// One tick of the engine's sweep over 100 chats of 5,000 messages, 5 % of
// them timed (none due): the tick the ticker runs every second, with the
// engine lock held throughout. "Steady" is the usual tick, with the next
// expiry of every chat known; "FullScan" forgets them before each tick, as
// the first tick after opening does, and shows what every tick would cost
// without them.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/encoding.h"
#include "crypto/random.h"
#include "engine/chats/chat_desk.h"
#include "engine/engine.h"
#include "store/mem_disk.h"
#include "store/support/vaults.h"

namespace zelvo::engine {

// The benchmark's way into the engine (a friend of Engine).
struct EngineInternals {
  static void Fill(Engine& e, const std::string& key, core::Chat chat) {
    std::lock_guard lock(e.mu_);
    e.rec_.chat(key) = std::move(chat);
  }
  static void Sweep(Engine& e) { e.chatDesk_->sweep(); }
  static void ForgetExpiries(Engine& e) {
    std::lock_guard lock(e.mu_);
    e.chatDesk_->sweepAt_.clear();
  }
};

namespace {

constexpr int kChats = 100;
constexpr int kMessages = 5'000;
constexpr int64_t kNow = 1'700'000'000'000;

struct World {
  ManualClock clock{kNow};
  store::testkit::MemVault vault;
  std::unique_ptr<Engine> engine;

  World() {
    auto st = store::OpenStoreOn(store::NewMemDisk(), vault);
    if (!st) throw std::runtime_error(st.error().Message());
    auto e = Engine::OpenStore(*st, "http://127.0.0.1:1", clock);
    if (!e) throw std::runtime_error(e.error().Message());
    engine = std::move(*e);
    for (int c = 0; c < kChats; ++c) {
      core::Chat chat;
      chat.Msgs.reserve(kMessages);
      for (int m = 0; m < kMessages; ++m) {
        core::Msg msg;
        msg.ID = Hex(crypto::Rand(16));
        msg.Mine = m % 2 == 0;
        msg.At = kNow - int64_t{kMessages - m} * 60'000;
        msg.Text = "до встречи";
        msg.State = msg.Mine ? int64_t{core::kSeen} : int64_t{0};
        msg.SeenAt = msg.At + 1'000;
        if (m % 20 == 0) {  // 5 % timed, due within the coming day
          msg.TTL = 86'400;
          msg.Expire = kNow + 3'600'000 + int64_t{m} * 1'000;
        }
        chat.Msgs.push_back(std::move(msg));
      }
      EngineInternals::Fill(*engine, Hex(crypto::Rand(8)), std::move(chat));
    }
  }
};

World& Shared() {
  static World w;
  return w;
}

void BM_SweepTickSteady(benchmark::State& state) {
  World& w = Shared();
  EngineInternals::Sweep(*w.engine);  // learns every chat's next expiry
  for (auto _ : state) EngineInternals::Sweep(*w.engine);
}
BENCHMARK(BM_SweepTickSteady)->Unit(benchmark::kMicrosecond);

void BM_SweepTickFullScan(benchmark::State& state) {
  World& w = Shared();
  for (auto _ : state) {
    state.PauseTiming();
    EngineInternals::ForgetExpiries(*w.engine);
    state.ResumeTiming();
    EngineInternals::Sweep(*w.engine);
  }
}
BENCHMARK(BM_SweepTickFullScan)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelvo::engine
