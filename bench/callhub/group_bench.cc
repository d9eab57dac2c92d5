// A long group call as the hub sees it: a key rotation every 2 s for 10
// minutes (300 rotations, 7 peers), each "keys" event taken by the page's
// poll. The hub must hold no key after a take, and its memory must not grow
// with the rotations beyond the small keyless event records the page may
// still read again.
#include <benchmark/benchmark.h>

#include <fstream>

#include "callhub/support/hub_world.h"
#include "callhub/support/page_records.h"

namespace zelvo::callhub {
namespace {

using testing::QueuedSpawner;
using testing::RecordingEngine;
using testing::RecordingUI;

// Resident set size in KiB, from /proc/self/status.
int64_t rssKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
  }
  return 0;
}

void BM_GroupKeyRotation(benchmark::State& state) {
  constexpr int kRotations = 300;  // 10 minutes, one every 2 s
  constexpr int kPeers = 7;
  int64_t grewKiB = 0;
  int64_t heldAfter = 0;
  int64_t firstHalfKiB = 0;
  for (auto _ : state) {
    ManualScheduler sched;
    QueuedSpawner jobs;
    RecordingEngine engine;
    RecordingUI ui;
    engine.groups["g"] = GroupView{.Name = "G"};
    engine.turn = store::TurnCreds{};
    HubOptions o;
    o.clock = &sched.clock();
    o.scheduler = &sched;
    o.spawner = &jobs;
    Hub hub(engine, ui, [] { return std::string("en"); }, o);
    hub.GroupStart("g", "audio");
    jobs.RunAll();
    const int64_t page = testing::OpenedPage(ui.Take());
    const int64_t start = rssKiB();
    int64_t after = 0;
    for (int r = 1; r <= kRotations; ++r) {
      GroupKeys k{.Room = "room-1", .KID = 1, .Send = {1, r, Secret(Bytes(32, 1))}, .Recv = {}};
      for (int p = 2; p < 2 + kPeers; ++p) k.Recv.push_back({p, r, Secret(Bytes(32, 2))});
      engine.keys = std::move(k);
      hub.OnGroupCall(GroupCallEvent{.Op = "keys", .Group = "g", .Room = "room-1"});
      engine.keys.reset();
      Request req;
      req.target = "/api/gcall/events?after=" + std::to_string(after) + "&p=" + std::to_string(page);
      Response resp;
      hub.ServeHTTP(resp, req);
      ++after;
      sched.Advance(std::chrono::seconds(2));
      if (r == kRotations / 2) firstHalfKiB = rssKiB() - start;
    }
    grewKiB = rssKiB() - start;
    heldAfter = HubInternals::HeldGroupKeys(hub);
    benchmark::DoNotOptimize(firstHalfKiB);
  }
  state.counters["rss_growth_KiB"] = static_cast<double>(grewKiB);
  state.counters["rss_growth_first_half_KiB"] = static_cast<double>(firstHalfKiB);
  state.counters["keys_held_after"] = static_cast<double>(heldAfter);
}
BENCHMARK(BM_GroupKeyRotation)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace zelvo::callhub
