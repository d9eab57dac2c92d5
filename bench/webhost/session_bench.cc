// The account session's costs. Unlocking a locked desktop session at the
// desktop's real costs: the PIN keeper without a chip (Argon2id at 3
// passes, 256 MiB, 4 lanes) and the engine's own PIN hashes, against those
// same Argon2id runs measured bare in the same run (the counters give the
// runs per unlock, their bare time and the limit 1.2 × bare + 150 ms).
// Starting a stored account of 500 chats and 50,000 lines from its record
// folder to the account view. The "home" page method through the running
// session's Dispatch on that account, against the engine's own Home called
// directly in the same run (and against the engine reads the method makes).
// The "home" method again, with the real calls hub, among 200 page calls at
// once: 20 call-page long polls ("api" on "/api/events") held open while 180
// callers run "home" side by side; its median and 99th percentile.
//
// The data root goes under $ZELVO_BENCH_DIR, else the system's temporary
// folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/encoding.h"
#include "bench/webhost/large_account.h"
#include "crypto/argon2.h"
#include "crypto/random.h"
#include "desktop/keys/argon2_keeper.h"
#include "devhost/web_session.h"
#include "engine/lock/lock.h"
#include "store/support/vaults.h"
#include "webhost/calls_hub.h"
#include "webhost/file_idb.h"
#include "webhost/key_sync.h"
#include "webhost/layer_vault.h"
#include "webhost/lock_rec.h"
#include "webhost/open_with.h"
#include "webhost/web_disk.h"

namespace zelvo::webhost {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPin = "1234567890";
constexpr std::string_view kUnlock = R"({"pin":"1234567890"})";

fs::path BenchRoot() {
  const char* base = std::getenv("ZELVO_BENCH_DIR");
  fs::path p = fs::path(base ? base : fs::temp_directory_path().string()) /
               ("zelvo-session-bench-" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

template <typename T>
T Need(Result<T> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().Message());
  return std::move(*r);
}
void Need(const Status& s, const char* what) {
  if (!s) throw std::runtime_error(std::string(what) + ": " + s.error().Message());
}

// The real keeper, counting the Argon2id runs it makes (one per seal or
// open of a PIN record).
class CountingKeeper final : public Keeper {
 public:
  bool CanBio() override { return real_.CanBio(); }
  bool Chip() override { return real_.Chip(); }
  bool Current(ByteView record) override { return real_.Current(record); }
  void Drop(ByteView record) override { real_.Drop(record); }
  int MinPIN() override { return real_.MinPIN(); }
  Result<Secret> OpenBio(ByteView record) override { return real_.OpenBio(record); }
  Result<Secret> OpenPIN(ByteView record, std::string_view pin) override {
    ++runs;
    return real_.OpenPIN(record, pin);
  }
  Result<Bytes> SealBio(const Secret& secret) override { return real_.SealBio(secret); }
  Result<Bytes> SealPIN(const Secret& secret, std::string_view pin) override {
    ++runs;
    return real_.SealPIN(secret, pin);
  }
  std::atomic<int64_t> runs{0};

 private:
  desktop::keys::Argon2Keeper real_;
};

// An account with the lock on under kPin, its record sealed by `keeper`.
void StoreLockedAccount(const fs::path& root, const std::shared_ptr<LockBox>& box,
                        const std::shared_ptr<store::Vault>& kv, const std::shared_ptr<Keeper>& keeper) {
  auto disk = Need(LoadWebDisk(Need(OpenFileIdb(root), "folder"), nullptr), "web disk");
  LockRec rec = Need(recFor(*box, *kv), "lock record");
  auto layer = std::make_shared<LayerVault>(*kv);
  layer->set(rec.S);
  SystemClock clock;
  auto eng = Need(openWith(disk, *kv, *layer, "http://127.0.0.1:9", clock), "engine");
  Need(eng->SetName("Ann"), "name");
  Need(eng->SetPIN("", kPin), "PIN");
  Need(eng->SetLock(kPin, true, false, 0), "lock");
  RecHold hold;
  hold.rec = std::make_shared<const LockRec>(std::move(rec));
  hold.rbox = box;
  hold.rkv = kv;
  hold.lv = layer;
  hold.rd = disk;
  hold.eng = eng.get();
  hold.keeper = keeper;
  Need(syncKeeper(hold, *eng, kPin, true), "seal");
  eng->Close();
}

double MillisOf(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_UnlockAtRealCosts(benchmark::State& state) {
  engine::SetMainPinCost({});
  const fs::path root = BenchRoot();
  auto kv = std::make_shared<store::testkit::MemVault>();
  auto keeper = std::make_shared<CountingKeeper>();
  GuestOptions o = Need(devhost::RootSession(root, kv, keeper, {}), "session");
  StoreLockedAccount(root, o.lbox, kv, keeper);
  std::shared_ptr<Guest> guest = New(std::move(o));
  auto call = [&](std::string_view m, std::string_view a) {
    Result<json::RawJson> r = guest->Dispatch(m, json::RawJson{std::string(a)});
    return r ? r->text : "error: " + r.error().Message();
  };
  if (call("start", "{}").find(R"("locked":true)") == std::string::npos) {
    state.SkipWithError("the session did not start locked");
    return;
  }
  const int64_t keeper_before = keeper->runs.load();
  const int64_t engine_before = engine::PinHashRuns();
  Clock::duration unlocking{};
  int64_t unlocks = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    const std::string r = call("unlock", kUnlock);
    unlocking += Clock::now() - t0;
    ++unlocks;
    if (r.find(R"("ok":true)") == std::string::npos) {
      state.SkipWithError(("unlock failed: " + r).c_str());
      break;
    }
    state.PauseTiming();
    if (call("lock", "{}") != R"({"stopped":true})") state.SkipWithError("lock failed");
    state.ResumeTiming();
  }
  const double keeper_runs = double(keeper->runs.load() - keeper_before) / double(unlocks);
  const double engine_runs = double(engine::PinHashRuns() - engine_before) / double(unlocks);
  guest->Close();

  // The same Argon2id runs, bare.
  const Bytes salt(16, 7);
  Clock::time_point t0 = Clock::now();
  (void)crypto::Argon2id(AsBytes(kPin), salt, crypto::Argon2Cost{3, 262'144, 4}, 32);
  const double keeper_ms = MillisOf(Clock::now() - t0);
  t0 = Clock::now();
  (void)engine::pinHashP(kPin, salt, engine::kMainPinCost);
  const double engine_ms = MillisOf(Clock::now() - t0);

  const double unlock_ms = MillisOf(unlocking) / double(unlocks);
  const double bare_ms = keeper_runs * keeper_ms + engine_runs * engine_ms;
  state.counters["unlock_ms"] = unlock_ms;
  state.counters["keeper_runs"] = keeper_runs;
  state.counters["engine_runs"] = engine_runs;
  state.counters["bare_ms"] = bare_ms;
  state.counters["limit_ms"] = 1.2 * bare_ms + 150;
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
BENCHMARK(BM_UnlockAtRealCosts)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();


constexpr int kChats = bench::kLargeChats;
constexpr int kLines = bench::kLargeLines;

// Stores the large account in the record folder of `o`.
void StoreLargeAccount(const GuestOptions& o, const std::shared_ptr<store::Vault>& kv, const fs::path& root) {
  auto disk = Need(LoadWebDisk(Need(OpenFileIdb(root), "folder"), nullptr), "web disk");
  Need(bench::StoreLargeAccount(disk, *o.lbox, *kv), "large account");
}

void BM_StartOfALargeAccount(benchmark::State& state) {
  const fs::path root = BenchRoot();
  auto kv = std::make_shared<store::testkit::MemVault>();
  auto keeper = std::make_shared<CountingKeeper>();
  GuestOptions o = Need(devhost::RootSession(root, kv, keeper, {}), "session");
  StoreLargeAccount(o, kv, root);
  for (auto _ : state) {
    std::shared_ptr<Guest> guest = New(o);
    Result<json::RawJson> view = guest->Dispatch("start", json::RawJson{"{}"});
    if (!view || view->text.find(R"("name":"Ann")") == std::string::npos) {
      state.SkipWithError("start did not answer the account view");
      break;
    }
    state.PauseTiming();
    guest->Close();
    guest.reset();
    state.ResumeTiming();
  }
  state.counters["chats"] = kChats;
  state.counters["lines"] = kLines;
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
BENCHMARK(BM_StartOfALargeAccount)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Each iteration times Dispatch("home") on the running session, then the
// engine's Home on the same engine, then the engine reads the "home" method
// itself makes (Requests, Contacts, Groups, Self). The iteration time is the
// dispatch; the counters give each mean in microseconds and the overhead of
// the dispatch over the engine's Home (limit 150 µs).
void BM_HomeDispatchOverhead(benchmark::State& state) {
  const fs::path root = BenchRoot();
  auto kv = std::make_shared<store::testkit::MemVault>();
  auto keeper = std::make_shared<CountingKeeper>();
  GuestOptions o = Need(devhost::RootSession(root, kv, keeper, {}), "session");
  StoreLargeAccount(o, kv, root);
  std::atomic<engine::Engine*> running{nullptr};
  o.onEngine = [&](engine::Engine* e, CallHub*) { running = e; };
  std::shared_ptr<Guest> guest = New(std::move(o));
  Result<json::RawJson> view = guest->Dispatch("start", json::RawJson{"{}"});
  engine::Engine* e = running.load();
  if (!view || view->text.find(R"("name":"Ann")") == std::string::npos || e == nullptr) {
    state.SkipWithError("start did not answer the account view");
    guest->Close();
    return;
  }
  const json::RawJson none{"{}"};
  Clock::duration dispatching{}, homing{}, reading{};
  size_t rows = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    Result<json::RawJson> r = guest->Dispatch("home", none);
    const Clock::time_point t1 = Clock::now();
    engine::HomeList h = e->Home("");
    const Clock::time_point t2 = Clock::now();
    auto requests = e->Requests();
    auto contacts = e->Contacts();
    auto groups = e->Groups();
    auto self = e->Self();
    const Clock::time_point t3 = Clock::now();
    benchmark::DoNotOptimize(requests);
    benchmark::DoNotOptimize(contacts);
    benchmark::DoNotOptimize(groups);
    benchmark::DoNotOptimize(self);
    if (!r) {
      state.SkipWithError(("home failed: " + r.error().Message()).c_str());
      break;
    }
    rows = h.Items.size();
    dispatching += t1 - t0;
    homing += t2 - t1;
    reading += t3 - t2;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  guest->Close();
  const double n = double(std::max<int64_t>(1, state.iterations()));
  auto us = [&](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / n; };
  state.counters["dispatch_us"] = us(dispatching);
  state.counters["engine_home_us"] = us(homing);
  state.counters["method_reads_us"] = us(reading);
  state.counters["overhead_us"] = us(dispatching) - us(homing);
  state.counters["home_rows"] = double(rows);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
BENCHMARK(BM_HomeDispatchOverhead)->Unit(benchmark::kMicrosecond)->UseManualTime();


constexpr int kHomeCallers = 180;

// Each iteration is one round: the 180 callers are let go together and each
// makes one "home" call through Dispatch, while the long polls stay open
// (a poll that ends is opened again at once, as a call page does). The
// iteration time is the round's; the counters give the median and 99th
// percentile of one "home" call over every round, in milliseconds, the
// fewest polls open mid-round and how many polls ended during the rounds
// (0 when they were held open throughout). The argument is the number of
// polls: 20, and 0 for the same rounds without them; the second, 1 for a
// draft written before every round, so that each round builds the reply
// again. The session keeps its
// home reply until the engine lock is taken again: the first round builds
// it (the slowest call of that round is first_round_max_ms), later rounds
// build again only after something else took the lock (lock_holds counts
// every hold during the rounds), and home_p99_after_first_ms leaves the
// first round out.
void BM_HomeBesideLongPolls(benchmark::State& state) {
  const int polls = static_cast<int>(state.range(0));
  const bool change = state.range(1) != 0;
  const fs::path root = BenchRoot();
  auto kv = std::make_shared<store::testkit::MemVault>();
  auto keeper = std::make_shared<CountingKeeper>();
  GuestOptions o = Need(devhost::RootSession(root, kv, keeper, {}), "session");
  StoreLargeAccount(o, kv, root);
  o.hub = CallsHub();
  std::atomic<engine::Engine*> running{nullptr};
  o.onEngine = [&](engine::Engine* e, CallHub*) { running = e; };
  std::shared_ptr<Guest> guest = New(std::move(o));
  Result<json::RawJson> view = guest->Dispatch("start", json::RawJson{"{}"});
  engine::Engine* e = running.load();
  if (!view || view->text.find(R"("name":"Ann")") == std::string::npos || e == nullptr) {
    state.SkipWithError("start did not answer the account view");
    guest->Close();
    return;
  }

  std::atomic<bool> stopping{false};
  std::atomic<int> open_polls{0};
  std::atomic<int64_t> poll_ends{0};
  std::atomic<int64_t> poll_faults{0};
  std::vector<std::jthread> pollers;
  // Poll i comes from the call page of frame i + 1.
  for (int i = 0; i < polls; ++i) {
    pollers.emplace_back([&, i] {
      const std::string args = R"({"path":"/api/events","frame":)" + std::to_string(i + 1) + "}";
      while (!stopping.load()) {
        ++open_polls;
        Result<json::RawJson> r = guest->Dispatch("api", json::RawJson{args});
        --open_polls;
        ++poll_ends;
        // A poll withdrawn at the end answers without a body; any other
        // answer must be the hub's own.
        if (!stopping.load() && (!r || r->text.find(R"("status":200)") == std::string::npos)) ++poll_faults;
      }
    });
  }
  // Every poll is waiting in the hub before the first round.
  while (open_polls.load() < polls) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // Two phases a round: the callers start together, then the round ends
  // once each has answered.
  std::barrier round(kHomeCallers + 1);
  std::atomic<bool> done{false};
  std::vector<std::vector<double>> ms(kHomeCallers);
  std::atomic<int64_t> home_faults{0};
  std::vector<std::jthread> callers;
  for (int i = 0; i < kHomeCallers; ++i) {
    callers.emplace_back([&, i] {
      const json::RawJson none{"{}"};
      for (;;) {
        round.arrive_and_wait();
        if (done.load()) return;
        const Clock::time_point t0 = Clock::now();
        Result<json::RawJson> r = guest->Dispatch("home", none);
        ms[i].push_back(MillisOf(Clock::now() - t0));
        if (!r) ++home_faults;
        round.arrive_and_wait();
      }
    });
  }

  const int64_t ends_before = poll_ends.load();
  const uint64_t holds_before = e->StateMark();
  int min_open = polls;
  int64_t rounds = 0;
  for (auto _ : state) {
    // A draft written before the round: its first call builds the reply again.
    if (change && !guest->Dispatch("setDraft", json::RawJson{R"({"cid":"self","text":")" + std::to_string(++rounds) + R"("})"})) {
      state.SkipWithError("setDraft failed");
    }
    const Clock::time_point t0 = Clock::now();
    round.arrive_and_wait();
    min_open = std::min(min_open, open_polls.load());
    round.arrive_and_wait();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  const int64_t ends_during = poll_ends.load() - ends_before;
  const uint64_t holds_during = e->StateMark() - holds_before;
  done = true;
  round.arrive_and_wait();
  callers.clear();
  // Closes every call page at once: their polls end, and polls they open
  // again end at once.
  stopping = true;
  (void)guest->Dispatch("apiCancel", json::RawJson{R"({"frame":)" + std::to_string(polls) + "}"});
  pollers.clear();
  guest->Close();

  if (home_faults.load() > 0) state.SkipWithError("a home call failed");
  if (poll_faults.load() > 0) state.SkipWithError("a long poll failed");
  std::vector<double> all, warm;
  double first_max = 0;
  for (const auto& v : ms) {
    all.insert(all.end(), v.begin(), v.end());
    if (!v.empty()) first_max = std::max(first_max, v.front());
    if (v.size() > 1) warm.insert(warm.end(), v.begin() + 1, v.end());
  }
  auto pct = [](std::vector<double>& xs, size_t p) {
    std::sort(xs.begin(), xs.end());
    return xs[std::min(xs.size() - 1, xs.size() * p / 100)];
  };
  if (!all.empty()) {
    state.counters["home_p50_ms"] = pct(all, 50);
    state.counters["home_p99_ms"] = pct(all, 99);
    state.counters["home_calls"] = double(all.size());
    state.counters["first_round_max_ms"] = first_max;
  }
  if (!warm.empty()) state.counters["home_p99_after_first_ms"] = pct(warm, 99);
  state.counters["lock_holds"] = double(holds_during);
  state.counters["polls_min_open"] = min_open;
  state.counters["poll_ends"] = double(ends_during);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
BENCHMARK(BM_HomeBesideLongPolls)
    ->ArgNames({"polls", "change"})
    ->Args({20, 0})
    ->Args({0, 0})
    ->Args({20, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->UseManualTime();

}  // namespace
}  // namespace zelvo::webhost
