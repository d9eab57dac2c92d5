// Records between one account's own devices, end to end: the phone seals
// 10,000 records for its linked desktop ("sent" copies of texts, "read" and
// "chat", in rotation), they wait in the desktop's mailbox on a local relay
// over HTTPS, and the benchmark times the desktop receiving, applying,
// storing (file disk) and acknowledging them, 100 to a poll. In the same run
// the phone receives 10,000 plain texts from a contact the same way; the
// counters give both times, their ratio and the bytes each side wrote to
// disk per envelope.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "bench_disk.h"
#include "base/encoding.h"
#include "core/account/seal.h"
#include "core/account/sync.h"
#include "core/seal_fixture.h"
#include "crypto/random.h"
#include "engine/own_world.h"
#include "store/live_relay.h"

namespace zelvo::engine {
namespace {

constexpr int kRecords = 10'000;
constexpr size_t kPerPoll = 100;
constexpr size_t kPerPut = 64;

relay::RelayOptions RelayOptions() {
  relay::RelayOptions o;
  o.hold = std::chrono::milliseconds(200);
  o.mailboxes.put_rate = {.per_second = 1'000'000, .burst = 1'000'000};
  o.mailboxes.max_reply_messages = kPerPoll;
  return o;
}

using bench::Device;

// A relay over HTTPS, the phone and the desktop linked to it as device 7,
// both knowing Bob by his signing key.
struct World {
  store::testing::LiveRelay relay{RelayOptions(), &store::testing::TestRoot()};
  ManualClock clock;
  Device phone{"zelvo-sync-bench-phone", relay.Base(), relay.TestMode(), clock};
  Device desk{"zelvo-sync-bench-desk", relay.Base(), relay.TestMode(), clock};

  static Bytes BobSign() { return Bytes(32, 0xb0); }

  // Empty when both engines opened and are linked; else why not.
  std::string Ready() {
    if (!phone.engine) return phone.error;
    if (!desk.engine) return desk.error;
    testing::LinkDesktop(*phone.engine, *desk.engine, core::DevID{7}, clock.Now(), relay);
    for (Engine* e : {phone.engine.get(), desk.engine.get()}) {
      EngineInternals::With(*e, [&](core::Account& a, State&, Prefs&) {
        auto c = std::make_shared<core::Contact>();
        c->ID = "b0b0b0b0b0b0b0b0";
        c->Name = "Боб";
        c->Peer.Sign = BobSign();
        a.Contacts.push_back(c);
      });
      if (!EngineInternals::SaveAcc(*e)) return "account not saved";
    }
    return "";
  }
};

// Posts the envelopes to their mailboxes in batch puts.
bool Post(World& w, const std::vector<store::PutItem>& items) {
  store::Client poster = store::NewClient(w.relay.Base(), w.relay.TestMode());
  for (size_t i = 0; i < items.size(); i += kPerPut) {
    std::vector<store::PutItem> batch(items.begin() + i, items.begin() + std::min(items.size(), i + kPerPut));
    if (!poster.PutMany({}, batch)) return false;
  }
  return true;
}

// Runs the engine until `box` is empty (the engine acknowledged all of it);
// gives the seconds that took. Looks every 20 ms at the mailbox's count,
// which copies nothing: copying its envelopes would hold the relay's lock
// against the engine for longer the bigger they are, and the two kinds of
// envelope differ in size.
double Drain(World& w, Engine& e, const Bytes& box) {
  const auto start = std::chrono::steady_clock::now();
  std::stop_source stop;
  auto running = std::async(std::launch::async, [&] { e.Run(stop.get_token()); });
  for (;;) {
    if (w.relay.server().mailboxes().Waiting(box) == size_t{0}) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  stop.request_stop();
  running.wait();
  return took.count();
}

size_t Lines(Engine& e) {
  size_t n = 0;
  for (const std::string& key : EngineInternals::ChatKeys(e)) n += EngineInternals::Messages(e, key).size();
  return n;
}

// The phone's record number `i`: a "sent" copy of a text to Bob, a "read"
// up to the last copy, or a "chat" archiving or restoring Bob's chat.
core::Sync Record(int i, UnixMillis now, std::string& last_sent) {
  core::Sync s;
  s.Peer = World::BobSign();
  switch (i % 3) {
    case 0: {
      core::Body b = core::NewBody("text", now);
      b.Text = "Сообщение " + std::to_string(i) + ": встретимся завтра в десять у входа";
      last_sent = b.ID;
      s.Op = "sent";
      s.Msg = std::move(b);
      break;
    }
    case 1:
      s.Op = "read";
      s.Ref = last_sent;
      break;
    default:
      s.Op = "chat";
      s.Chat = core::SyncChat{0, (i / 3) % 2 == 0};
      break;
  }
  return s;
}

void BM_SyncRecordsAgainstPlainTexts(benchmark::State& state) {
  for (auto _ : state) {
    World w;
    if (std::string why = w.Ready(); !why.empty()) {
      state.SkipWithError(why.c_str());
      return;
    }
    Engine& phone = *w.phone.engine;
    Engine& desk = *w.desk.engine;

    // 10,000 texts from one contact, sealed for the phone.
    std::vector<store::PutItem> texts;
    Bytes phone_box;
    Secret phone_secret;
    EngineInternals::With(phone, [&](core::Account& me, State&, Prefs&) {
      phone_box = me.MyBox();
      phone_secret = me.BoxSecret;
      core::Account peer = core::NewAccount();
      auto [me_at_peer, peer_at_me] = core::testing::Connect(peer, me, Hex(crypto::Rand(8)), Hex(crypto::Rand(8)));
      for (int m = 0; m < kRecords; ++m) {
        core::Body b = core::NewBody("text", w.clock.Now());
        b.Text = "Сообщение " + std::to_string(m) + ": встретимся завтра в десять у входа";
        texts.push_back({phone_box, core::Seal(peer, *me_at_peer, b).value()});
      }
    });
    if (!EngineInternals::SaveAcc(phone)) {
      state.SkipWithError("phone's account not saved");
      return;
    }
    w.relay.OpenBox(store::testing::Box{ToBytes(phone_secret.view()), phone_box});

    // 10,000 records the phone seals for the desktop, taken out of its
    // outbox as they are queued so it never runs.
    std::vector<store::PutItem> records;
    Bytes desk_box;
    std::string last_sent;
    for (int i = 0; i < kRecords; ++i) {
      if (Status s = EngineInternals::SyncOut(phone, 0, Record(i, w.clock.Now(), last_sent)); !s) {
        state.SkipWithError(s.error().Message().c_str());
        return;
      }
      for (const Outgoing& r : EngineInternals::Outbox(phone)) {
        if (r.Contact != core::kOwnID) continue;
        desk_box = r.Box;
        records.push_back({r.Box, r.Env});
      }
      EngineInternals::DropOwnRows(phone);
    }
    if (records.size() != static_cast<size_t>(kRecords)) {
      state.SkipWithError("not one envelope per record");
      return;
    }
    if (!Post(w, texts) || !Post(w, records)) {
      state.SkipWithError("posting failed");
      return;
    }

    const int64_t phone_before = w.phone.disk->written.load();
    const double text_s = Drain(w, phone, phone_box);
    const int64_t phone_bytes = w.phone.disk->written.load() - phone_before;

    const int64_t desk_before = w.desk.disk->written.load();
    const double sync_s = Drain(w, desk, desk_box);
    const int64_t desk_bytes = w.desk.disk->written.load() - desk_before;
    state.SetIterationTime(sync_s);

    // Every text kept as a line, every "sent" copy too, and the desktop's
    // chat with Bob read up to the last copy.
    const size_t text_lines = Lines(phone);
    const size_t copies = Lines(desk);
    if (text_lines != static_cast<size_t>(kRecords)) state.SkipWithError("texts missing");
    if (copies != static_cast<size_t>((kRecords + 2) / 3)) state.SkipWithError("sent copies missing");
    const auto desk_lock = EngineInternals::LockTimes(desk);

    state.counters["text_ms"] = text_s * 1e3;
    state.counters["sync_ms"] = sync_s * 1e3;
    state.counters["sync_to_text"] = sync_s / text_s;
    state.counters["text_bytes_per_env"] = static_cast<double>(phone_bytes) / kRecords;
    state.counters["sync_bytes_per_record"] = static_cast<double>(desk_bytes) / kRecords;
    state.counters["sync_batches"] = static_cast<double>(desk_lock.batches);
    state.counters["sync_lock_ms_per_batch"] = desk_lock.batches ? desk_lock.total_ns / 1e6 / desk_lock.batches : 0;
    state.counters["copies"] = static_cast<double>(copies);
  }
}
BENCHMARK(BM_SyncRecordsAgainstPlainTexts)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace
}  // namespace zelvo::engine
