// A peer report that rekeys a group call of 50 members (49 key bodies
// sealed and queued) against 49 one-to-one text seals, in one run on one
// engine; the outbox is emptied between iterations outside the timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/groups/groupacc.h"
#include "core/seal_fixture.h"
#include "engine/calls/group_call_desk.h"
#include "engine/engine.h"
#include "engine/wire/fanout.h"
#include "engine_bench.h"
#include "store/mem_disk.h"
#include "store/support/vaults.h"

namespace zelvo::engine {

namespace {

// The engine's own account is the fiftieth member. This count also fixes the KIDs, since Kids and
// Claim both number from 2, giving 2 to 50.
constexpr int kPeers = 49;

struct World {
  ManualClock clock{1'700'000'000'000};
  store::testkit::MemVault vault;
  // Declared after the clock and vault it is opened on, so it is destroyed before them.
  std::unique_ptr<Engine> e;
  std::vector<core::Account> peers = std::vector<core::Account>(kPeers);
  std::vector<std::string> ids;
  std::string group, room;

  // The order matters: contacts must exist before the group is made of them, and the call must be
  // started before Claim, whose lookup by group throws when there is no such call. Any step that
  // fails throws.
  World() {
    auto opened = Engine::OpenOn(store::NewMemDisk(), vault, "http://127.0.0.1:1", clock);
    if (!opened) throw std::runtime_error(opened.error().Message());
    e = std::move(*opened);
    EngineBench::With(*e, [&](core::Account& a) {
      std::vector<std::shared_ptr<core::Contact>> members;
      for (int i = 0; i < kPeers; ++i) {
        peers[i] = core::NewAccount();
        char id[17];
        // Sixteen hex digits and the terminator fill the 17 bytes: i = 0 gives 000000000000b000, i
        // = 48 gives 000000000000b030.
        std::snprintf(id, sizeof id, "%016x", 0xb000 + i);
        ids.emplace_back(id);
        // The first of the pair is the peer as a contact in the engine's account, which is what
        // CreateGroup takes.
        members.push_back(core::testing::Connect(a, peers[i], id, "00000000000000a0").first);
      }
      auto g = core::CreateGroup(a, "Большой созвон", members, clock.Now());
      if (!g) throw std::runtime_error(g.error().Message());
      group = (*g)->ID;
    });
    auto started = e->StartGroupCall(group, "audio");
    if (!started) throw std::runtime_error(started.error().Message());
    room = *started;
    if (!e->GroupCallJoined(1, {})) throw std::runtime_error("joined");
    EngineBench::Claim(*e, group, ids);
  }
};

World& Shared() {
  // Built on first use, outside the timed loops, then kept, so both benchmarks work on the same
  // engine and outbox.
  static World w;
  return w;
}

// An extra of 0 means none: Kids(0) is 2 to 50, Kids(500) the same 49 and then 500.
std::vector<int64_t> Kids(int extra) {
  std::vector<int64_t> kids;
  for (int i = 0; i < kPeers; ++i) kids.push_back(i + 2);
  if (extra != 0) kids.push_back(extra);
  return kids;
}

void BM_RekeyReport(benchmark::State& state) {
  World& w = Shared();
  // Every report adds or drops an unclaimed KID, so the set changes and
  // the 49 bound members get the next key.
  const std::vector<int64_t> a = Kids(0), b = Kids(500);
  // The first report of a run is b, with KID 500.
  bool flip = false;
  for (auto _ : state) {
    state.PauseTiming();
    EngineBench::ClearOutbox(*w.e);
    state.ResumeTiming();
    if (!w.e->GroupCallPeers(flip ? a : b)) state.SkipWithError("peers");
    flip = !flip;
  }
}
BENCHMARK(BM_RekeyReport)->Unit(benchmark::kMillisecond);

void BM_TextSeals49(benchmark::State& state) {
  World& w = Shared();
  for (auto _ : state) {
    state.PauseTiming();
    EngineBench::ClearOutbox(*w.e);
    state.ResumeTiming();
    // One iteration covers all 49 contacts, so its time compares directly with one rekey.
    for (const std::string& id : w.ids) {
      core::Body b = core::NewBody("text", w.clock.Now());
      b.Text = "Созвонимся через пять минут";
      if (!EngineBench::Text(*w.e, id, b)) state.SkipWithError("text");
    }
  }
}
BENCHMARK(BM_TextSeals49)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelvo::engine

