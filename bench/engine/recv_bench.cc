// The receive path end to end: 10,000 envelopes from 10 contacts wait in
// the engine's mailbox on a local relay server over HTTPS; the benchmark
// times the engine receiving, opening, storing (file disk) and
// acknowledging all of them, and reports how long the engine lock was held
// per batch. A second benchmark counts the bytes written to disk while one
// group text drains from the outbox to 100 devices.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "base/encoding.h"
#include "bench_disk.h"
#include "core/account/seal.h"
#include "core/ids.h"
#include "core/seal_fixture.h"
#include "crypto/random.h"
#include "engine/engine.h"
#include "engine/wire/fanout.h"
#include "engine/wire/receiver.h"
#include "store/live_relay.h"

namespace zelvo::engine {

// The engine's inside, for this benchmark only.
struct EngineInternals {
  static void With(Engine& e, const std::function<void(core::Account&)>& fn) {
    std::lock_guard lock(e.mu_);
    fn(e.acc_);
  }
  static Status SaveAcc(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.rec_.writeAcc();
  }
  static int64_t Cursor(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.s_.After;
  }
  static Receiver::LockTimes LockTimes(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.recv_->batchLock_;
  }
  static void AddRows(Engine& e, std::vector<Outgoing> rows) {
    std::lock_guard lock(e.mu_);
    for (Outgoing& r : rows) e.fanout_->out_.push_back(std::move(r));
  }
  static size_t Lines(Engine& e) {
    std::lock_guard lock(e.mu_);
    size_t n = 0;
    for (const auto& [key, chat] : e.chats_) n += chat.Msgs.size();
    return n;
  }
  static size_t OutboxRows(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.fanout_->out_.size();
  }
};

namespace {

constexpr int kContacts = 10;
constexpr int kPerContact = 1'000;
constexpr int kDevices = 100;

relay::RelayOptions RelayOptions() {
  relay::RelayOptions o;
  o.hold = std::chrono::milliseconds(200);
  o.mailboxes.put_rate = {.per_second = 1'000'000, .burst = 1'000'000};
  return o;
}

// A relay over HTTPS and an engine on a counting file disk beside it.
struct World {
  store::testing::LiveRelay relay{RelayOptions(), &store::testing::TestRoot()};
  ManualClock clock;
  bench::Device device;

  explicit World(const std::string& name) : device(name, relay.Base(), relay.TestMode(), clock) {}
};

// The world's engine, or none after the benchmark was skipped.
Engine* EngineOf(World& w, benchmark::State& state) {
  if (!w.device.engine) state.SkipWithError(w.device.error.c_str());
  return w.device.engine.get();
}

// Runs the engine until `done` holds; gives the seconds that took.
double RunUntil(Engine& e, const std::function<bool()>& done) {
  const auto start = std::chrono::steady_clock::now();
  std::stop_source stop;
  auto running = std::async(std::launch::async, [&] { e.Run(stop.get_token()); });
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  stop.request_stop();
  running.wait();
  return took.count();
}

void BM_ReceiveTenThousand(benchmark::State& state) {
  for (auto _ : state) {
    World w("zelvo-recv-bench");
    Engine* ep = EngineOf(w, state);
    if (ep == nullptr) return;
    Engine& e = *ep;
    // Ten contacts, each with a thousand texts sealed for the engine's
    // account and posted to its mailbox.
    std::vector<core::Account> peers(kContacts);
    Bytes box;
    Secret box_secret;
    std::vector<store::PutItem> items;
    EngineInternals::With(e, [&](core::Account& me) {
      box = me.MyBox();
      box_secret = me.BoxSecret;
      for (int c = 0; c < kContacts; ++c) {
        peers[c] = core::NewAccount();
        auto [me_at_peer, peer_at_me] =
            core::testing::Connect(peers[c], me, Hex(crypto::Rand(8)), Hex(crypto::Rand(8)));
        for (int m = 0; m < kPerContact; ++m) {
          core::Body b = core::NewBody("text", w.clock.Now());
          b.Text = "Сообщение " + std::to_string(m) + ": встретимся завтра в десять у входа";
          items.push_back({box, core::Seal(peers[c], *me_at_peer, b).value()});
        }
      }
    });
    (void)EngineInternals::SaveAcc(e);
    w.relay.OpenBox({Bytes(box_secret.begin(), box_secret.end()), box});
    store::Client poster = store::NewClient(w.relay.Base(), w.relay.TestMode());
    for (size_t i = 0; i < items.size(); i += 64) {
      std::vector<store::PutItem> batch(items.begin() + i, items.begin() + std::min(items.size(), i + 64));
      if (!poster.PutMany({}, batch)) {
        state.SkipWithError("posting failed");
        return;
      }
    }
    const int64_t total = static_cast<int64_t>(items.size());

    state.SetIterationTime(RunUntil(e, [&] {
      return EngineInternals::Cursor(e) >= total && w.relay.server().mailboxes().Waiting(box) == size_t{0};
    }));

    // Every envelope opened and kept as a line, not merely acknowledged.
    state.counters["lines"] = static_cast<double>(EngineInternals::Lines(e));
    if (EngineInternals::Lines(e) != static_cast<size_t>(total)) state.SkipWithError("lines missing");
    const auto lock = EngineInternals::LockTimes(e);
    state.counters["batches"] = static_cast<double>(lock.batches);
    state.counters["lock_ms_per_batch"] = lock.batches ? lock.total_ns / 1e6 / lock.batches : 0;
    state.counters["lock_ms_max"] = lock.max_ns / 1e6;
  }
}
BENCHMARK(BM_ReceiveTenThousand)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_GroupTextDrainsToAHundredDevices(benchmark::State& state) {
  for (auto _ : state) {
    World w("zelvo-drain-bench");
    Engine* ep = EngineOf(w, state);
    if (ep == nullptr) return;
    Engine& e = *ep;
    // One group message's rows, one per member device, each with a sealed
    // envelope of a short text's size; the members' mailboxes are open.
    const std::string group = "g" + core::NewID();
    const std::string msg = core::NewID();
    std::vector<Outgoing> rows;
    EngineInternals::With(e, [&](core::Account& me) {
      for (int d = 0; d < kDevices; ++d) {
        store::testing::Box member = store::testing::NewBox();
        w.relay.OpenBox(member);
        auto c = std::make_shared<core::Contact>();
        c->ID = Hex(crypto::Rand(8));
        c->Group = true;
        c->Box = member.addr;
        me.Contacts.push_back(c);
        Outgoing r;
        r.ID = core::NewID();
        r.Box = member.addr;
        r.Env = store::testing::Envelope(static_cast<uint8_t>(d), 1'400);
        r.Contact = c->ID;
        r.Chat = group;
        r.Msg = msg;
        r.At = w.clock.Now().count();
        rows.push_back(std::move(r));
      }
    });
    (void)EngineInternals::SaveAcc(e);
    EngineInternals::AddRows(e, std::move(rows));
    const int64_t before = w.device.disk->written.load();

    e.Kick();
    state.SetIterationTime(RunUntil(e, [&] { return EngineInternals::OutboxRows(e) == 0; }));

    state.counters["bytes_written"] = static_cast<double>(w.device.disk->written.load() - before);
  }
}
BENCHMARK(BM_GroupTextDrainsToAHundredDevices)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace
}  // namespace zelvo::engine
