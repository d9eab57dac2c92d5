// The calls hub's two costs that a call feels: how fast a waiting page poll
// hears of a new event, and how long a received offer takes to ring (the
// key work included).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "callhub/support/hub_world.h"

namespace zelvo::callhub {
namespace {

using testing::FarSide;
using testing::QueuedSpawner;
using testing::RecordingEngine;
using testing::RecordingUI;

constexpr char kBob[] = "00000000000000b0";

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The highest "seq" in an event list answer.
int64_t lastSeq(const std::string& body) {
  int64_t last = 0;
  for (size_t at = body.find("\"seq\":"); at != std::string::npos; at = body.find("\"seq\":", at + 1)) {
    last = std::max<int64_t>(last, std::stoll(body.substr(at + 6)));
  }
  return last;
}

// 50 pages poll at once while one event a millisecond arrives; each page's
// latency is from an event's push to the moment its poll returned with it.
void BM_PollWake(benchmark::State& state) {
  constexpr int kPollers = 50;
  constexpr int kEvents = 2'000;
  RecordingEngine engine;
  engine.peers[kBob] = Peer{.ID = kBob, .Name = "Bob", .Trust = 1, .PQ = "pq"};
  RecordingUI ui;
  for (auto _ : state) {
    Hub hub(engine, ui, [] { return std::string("en"); });
    hub.CallStart(kBob, "audio");
    std::vector<std::atomic<int64_t>> pushed(kEvents + 1);
    std::vector<std::vector<int64_t>> lat(kPollers);
    std::vector<std::thread> pollers;
    for (int p = 0; p < kPollers; ++p) {
      pollers.emplace_back([&, p] {
        int64_t after = 0;
        while (after < kEvents) {
          Request req;
          req.target = "/api/events?after=" + std::to_string(after);
          Response resp;
          hub.ServeHTTP(resp, req);
          const int64_t t = nowNs();
          const int64_t last = lastSeq(resp.body);
          for (int64_t s = after + 1; s <= last && s <= kEvents; ++s) lat[p].push_back(t - pushed[s].load());
          after = std::max(after, last);
        }
      });
    }
    const core::CallSig ring = FarSide::Sig("", "ring", 0);
    std::string id;
    {
      Request req;
      req.target = "/api/state";
      Response resp;
      hub.ServeHTTP(resp, req);
      id = resp.body.substr(resp.body.find("\"id\":\"") + 6, 32);
    }
    auto next = std::chrono::steady_clock::now();
    for (int k = 1; k <= kEvents; ++k) {
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
      core::CallSig s = ring;
      s.ID = id;
      pushed[k].store(nowNs());
      hub.OnCallSig(engine.peers.at(kBob), s);
    }
    for (std::thread& t : pollers) t.join();
    std::vector<int64_t> all;
    for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    if (!all.empty()) {
      state.counters["median_us"] = all[all.size() / 2] / 1e3;
      state.counters["p99_us"] = all[all.size() * 99 / 100] / 1e3;
      state.counters["deliveries"] = static_cast<double>(all.size());
    }
  }
}
BENCHMARK(BM_PollWake)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// From a received offer to the host's ring, on a hub with no call.
void BM_OfferToIncoming(benchmark::State& state) {
  RecordingEngine engine;
  engine.peers[kBob] = Peer{.ID = kBob, .Name = "Bob", .Trust = 1, .PQ = "pq"};
  RecordingUI ui;
  ManualClock clock;
  QueuedSpawner jobs;
  Hub hub(engine, ui, [] { return std::string("en"); }, HubOptions{.clock = &clock, .spawner = &jobs});
  std::vector<core::CallSig> offers;
  for (int i = 0; i < 64; ++i) offers.push_back(FarSide::Offer());
  const Peer bob = engine.peers.at(kBob);
  size_t i = 0;
  for (auto _ : state) {
    hub.OnCallSig(bob, offers[i++ % offers.size()]);
    state.PauseTiming();
    hub.Decline();
    jobs.RunAll();
    engine.TakeSent();
    engine.TakeNotes();
    ui.Take();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OfferToIncoming)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelvo::callhub
