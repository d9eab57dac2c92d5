// One text sent to a contact, on a memory disk that counts every byte
// written: with 10, 100 or 1,000 contacts in the account and 0, 1,000 or
// 10,000 lines already in the chat. Reports the CPU time and the bytes
// written per text (the account, the chat and the outbox records). The
// relay is never reached: the engine does not run, and the outbox is
// emptied between texts so that it does not grow with the iterations.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/encoding.h"
#include "bench_disk.h"
#include "core/ids.h"
#include "core/seal_fixture.h"
#include "crypto/random.h"
#include "engine/engine.h"
#include "engine/wire/fanout.h"
#include "store/mem_disk.h"
#include "store/support/vaults.h"

namespace zelvo::engine {

// The engine's inside, for this benchmark only.
struct EngineBench {
  static void With(Engine& e, const std::function<void(core::Account&)>& fn) {
    std::lock_guard lock(e.mu_);
    fn(e.acc_);
  }
  static Status SaveAcc(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.rec_.writeAcc();
  }
  static Status FillChat(Engine& e, const std::string& key, std::vector<core::Msg> lines) {
    std::lock_guard lock(e.mu_);
    e.rec_.chat(key).Msgs = std::move(lines);
    return e.rec_.saveChat(key);
  }
  static void EmptyOutbox(Engine& e) {
    std::lock_guard lock(e.mu_);
    e.fanout_->out_.clear();
  }
};

namespace {

constexpr char kText[] = "Встречаемся в субботу в десять у станции, не опаздывайте";

struct World {
  ManualClock clock{1'760'000'000'000};
  store::testkit::MemVault vault;
  std::shared_ptr<bench::CountingDisk> disk = std::make_shared<bench::CountingDisk>(store::NewMemDisk());
  std::unique_ptr<Engine> e;
  std::string peer;  // the contact the texts go to

  World(int contacts, int lines) {
    auto opened = Engine::OpenOn(disk, vault, "http://127.0.0.1:1", clock);
    if (!opened) throw std::runtime_error(opened.error().Message());
    e = std::move(*opened);
    EngineBench::With(*e, [&](core::Account& me) {
      for (int i = 0; i < contacts; ++i) {
        core::Account other = core::NewAccount();
        auto [at_me, me_at_other] = core::testing::Connect(me, other, Hex(crypto::Rand(8)), Hex(crypto::Rand(8)));
        at_me->Name = "Собеседник " + std::to_string(i);
        if (i == 0) peer = at_me->ID;
      }
    });
    if (!EngineBench::SaveAcc(*e)) throw std::runtime_error("account not saved");
    std::vector<core::Msg> msgs;
    msgs.reserve(static_cast<size_t>(lines));
    for (int m = 0; m < lines; ++m) {
      core::Msg msg;
      msg.ID = core::NewID();
      msg.Mine = m % 2 == 0;
      msg.At = clock.Now().count() - int64_t{lines - m} * 60'000;
      msg.Text = "Сообщение номер " + std::to_string(m) + ": встретимся завтра в десять у входа";
      msg.State = msg.Mine ? core::kSeen : core::kQueued;
      msg.SeenAt = msg.At + 1'000;
      msgs.push_back(std::move(msg));
    }
    if (!EngineBench::FillChat(*e, peer, std::move(msgs))) throw std::runtime_error("chat not saved");
  }
  ~World() { e->Close(); }
};

void BM_TextToContact(benchmark::State& state) {
  World w(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    EngineBench::EmptyOutbox(*w.e);
    const int64_t from = w.disk->written.load();
    state.ResumeTiming();
    if (!w.e->SendText(w.peer, kText)) return state.SkipWithError("send failed");
    state.PauseTiming();
    bytes += w.disk->written.load() - from;
    w.clock.Advance(1'000);
    state.ResumeTiming();
  }
  state.counters["bytes_written_per_text"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_TextToContact)
    ->ArgNames({"contacts", "lines"})
    ->ArgsProduct({{10, 100, 1'000}, {0, 1'000, 10'000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);

}  // namespace
}  // namespace zelvo::engine
