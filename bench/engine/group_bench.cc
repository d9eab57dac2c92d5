// Group sending on a memory disk that counts every byte written: one text
// to a group of 49 members with a phone and a desktop each, from an empty
// outbox and with 200 earlier texts still queued (the relay never reached:
// the engine does not run); and flushPending of one member who became a
// contact while 5,000 rows wait in the pending queue.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/encoding.h"
#include "bench_disk.h"
#include "core/account/open.h"
#include "core/devices/devices_fixture.h"
#include "core/devices/sealto.h"
#include "core/devices/steps.h"
#include "core/group_fixture.h"
#include "core/groups/groupacc.h"
#include "core/ids.h"
#include "core/seal_fixture.h"
#include "crypto/random.h"
#include "engine/engine.h"
#include "engine/groups/group_queues.h"
#include "engine/wire/fanout.h"
#include "engine_bench.h"
#include "store/mem_disk.h"
#include "store/support/disk_wrapper.h"
#include "store/support/vaults.h"

namespace zelvo::engine {

namespace {

constexpr int kMembers = 49;
constexpr int kQueuedTexts = 200;
constexpr int kPendingRows = 5'000;
constexpr char kText[] = "Встречаемся в субботу в десять у станции, не опаздывайте";

using bench::CountingDisk;

struct World {
  ManualClock clock{core::testing::kT.count()};
  store::testkit::MemVault vault;
  std::shared_ptr<CountingDisk> disk = std::make_shared<CountingDisk>(store::NewMemDisk());
  std::unique_ptr<Engine> e;
  std::vector<std::string> members;  // contact IDs at the engine's account
  std::string chat;

  // `n` member contacts, each a phone with a linked desktop whose device
  // list the engine's account holds, all in one group of the account's.
  explicit World(int n) {
    auto opened = Engine::OpenOn(disk, vault, "http://127.0.0.1:1", clock);
    if (!opened) throw std::runtime_error(opened.error().Message());
    e = std::move(*opened);
    core::OpenSteps steps = core::testing::Steps();
    core::InstallDeviceSteps(steps);
    EngineBench::With(*e, [&](core::Account& me) {
      const UnixMillis now = clock.Now();
      for (int i = 0; i < n; ++i) {
        core::Account phone = core::NewAccount();
        const std::string id = Hex(crypto::Rand(8));
        auto [at_me, me_at_phone] = core::testing::Connect(me, phone, id, Hex(crypto::Rand(8)));
        core::EnsureDevices(phone, now);
        (void)core::testing::LinkNew(phone, 5, now);
        core::Body list = core::DevicesBody(phone, now).value();
        Result<Bytes> env = core::SealTo(phone, *me_at_phone, me.DevID, now, list);
        if (!env) throw std::runtime_error(env.error().Message());
        core::Opened o = core::Open(me, steps, *env, now);
        if (!o.ok()) throw std::runtime_error(o.error->Message());
        at_me->Name = "Участник " + std::to_string(i);
        members.push_back(id);
      }
    });
    if (!EngineBench::SaveAcc(*e)) throw std::runtime_error("account not saved");
    Result<std::string> g = e->CreateGroup("Поход", members);
    if (!g) throw std::runtime_error(g.error().Message());
    chat = "g" + *g;
    EngineBench::SetOutbox(*e, {});
  }
  ~World() { e->Close(); }
};

// Page faults this thread has taken so far (minor ones: fresh pages).
int64_t PageFaults() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt + u.ru_majflt;
}

// One text per iteration into an outbox that holds `queued` earlier texts'
// rows; reports the bytes written per send, the page faults per send and
// the rows one text makes.
void SendInto(benchmark::State& state, int queued) {
  World w(kMembers);
  for (int i = 0; i < queued; ++i) {
    if (!w.e->SendText(w.chat, kText)) return state.SkipWithError("queueing failed");
  }
  const std::vector<Outgoing> before = EngineBench::Outbox(*w.e);
  int64_t bytes = 0;
  int64_t faults = 0;
  size_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    EngineBench::SetOutbox(*w.e, before);
    const int64_t from = w.disk->written.load();
    const int64_t faults_from = PageFaults();
    state.ResumeTiming();
    if (!w.e->SendText(w.chat, kText)) return state.SkipWithError("send failed");
    state.PauseTiming();
    faults += PageFaults() - faults_from;
    bytes += w.disk->written.load() - from;
    rows = EngineBench::Outbox(*w.e).size() - before.size();
    state.ResumeTiming();
  }
  // Every member device got its own row: 49 phones and 49 desktops.
  if (rows != 2 * kMembers) return state.SkipWithError("not every device got a row");
  state.counters["rows_per_send"] = static_cast<double>(rows);
  state.counters["queued_rows"] = static_cast<double>(before.size());
  state.counters["bytes_written_per_send"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
  state.counters["page_faults_per_send"] =
      benchmark::Counter(static_cast<double>(faults) / static_cast<double>(state.iterations()));
}

void BM_GroupTextToFortyNineMembers(benchmark::State& state) { SendInto(state, 0); }
BENCHMARK(BM_GroupTextToFortyNineMembers)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_GroupTextBehindTwoHundredQueued(benchmark::State& state) { SendInto(state, kQueuedTexts); }
BENCHMARK(BM_GroupTextBehindTwoHundredQueued)->Unit(benchmark::kMillisecond)->Iterations(20);

// 5,000 pending rows for members the account has no contact for yet, one
// of them for a member who now is a contact; the flush sends that one.
void BM_FlushPendingOneAmongFiveThousand(benchmark::State& state) {
  World w(1);
  Bytes member_dh;
  std::string group;
  EngineBench::With(*w.e, [&](core::Account& me) {
    member_dh = me.ContactByID(w.members[0])->Peer.DH;
    group = me.Groups.front()->ID;
  });
  core::Body b = core::NewBody("text", w.clock.Now());
  b.G = group;
  b.Text = kText;
  std::vector<GroupPending> rows;
  rows.reserve(kPendingRows);
  for (int i = 0; i < kPendingRows - 1; ++i) {
    rows.push_back(GroupPending{group, crypto::Rand(32), b, w.chat, b.ID, w.clock.Now().count()});
  }
  rows.insert(rows.begin() + kPendingRows / 2, GroupPending{group, member_dh, b, w.chat, b.ID, w.clock.Now().count()});
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    EngineBench::SetPending(*w.e, rows);
    EngineBench::SetOutbox(*w.e, {});
    const int64_t from = w.disk->written.load();
    state.ResumeTiming();
    EngineBench::FlushPending(*w.e, w.members[0]);
    state.PauseTiming();
    bytes += w.disk->written.load() - from;
    state.ResumeTiming();
  }
  // The member's row left the queue for the outbox (phone and desktop).
  if (EngineBench::Pending(*w.e) != kPendingRows - 1 || EngineBench::Outbox(*w.e).size() != 2) {
    return state.SkipWithError("the member's row was not sent");
  }
  state.counters["bytes_written_per_flush"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FlushPendingOneAmongFiveThousand)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
}  // namespace zelvo::engine
