// The home list and search over large histories, held in memory. Each
// operation is measured whole and, as "locked", for the part that runs
// under the engine lock (the rows of the home list; all of a search).
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/encoding.h"
#include "crypto/random.h"
#include "engine/chats/chat_desk.h"
#include "engine/engine.h"
#include "engine_bench.h"
#include "store/mem_disk.h"
#include "store/support/vaults.h"

namespace zelvo::engine {

namespace {

// Times building the home list and searching message text on engines filled with generated chats.
// The two worlds are function-local statics, each built when a benchmark first asks for it and
// then shared. The benchmarks fetch their engine before the timed loop, so filling it is never
// measured. BM_Home and BM_HomeLocked use the same world, so their times can be compared directly.
constexpr int64_t kStart = 1'700'000'000'000;

const char* const kRu[] = {"Встретимся завтра в десять у входа", "Купи хлеба и молока по дороге домой",
                           "Фотографии с отпуска уже загрузил", "Созвонимся вечером, обсудим планы",
                           "Ёлку поставим в субботу утром"};
const char* const kEn[] = {"Let us meet tomorrow at ten by the door", "Buy some bread and milk on the way home",
                           "I uploaded the holiday photos already", "Call me tonight and we will talk plans",
                           "The tree goes up on Saturday morning"};

struct World {
  // Members are destroyed in reverse order, so the engine in e goes before the vault and the clock
  // it was opened with. The newest message in HomeWorld is at kStart + 499 * 7 + 4,999 * 60,000 =
  // kStart + 299,943,493, well before this clock, so no message lies in the future.
  ManualClock clock{kStart + 1'000'000'000};
  store::testkit::MemVault vault;
  std::unique_ptr<Engine> e;

  // `chats` contacts with `per_chat` messages each; every tenth message
  // unread, texts in Russian and English by turns.
  World(int chats, int per_chat) {
    auto opened = Engine::OpenOn(store::NewMemDisk(), vault, "http://127.0.0.1:1", clock);
    if (!opened) throw std::runtime_error(opened.error().Message());
    e = std::move(*opened);
    EngineBench::WithChats(*e, [&](core::Account& acc, auto& histories) {
      for (int c = 0; c < chats; ++c) {
        auto contact = std::make_shared<core::Contact>();
        contact->ID = Hex(crypto::Rand(8));
        contact->Name = (c % 2 ? "Contact " : "Собеседник ") + std::to_string(c);
        acc.Contacts.push_back(contact);
        core::Chat& chat = histories[contact->ID];
        chat.Msgs.reserve(static_cast<size_t>(per_chat));
        for (int m = 0; m < per_chat; ++m) {
          core::Msg msg;
          msg.ID = Hex(crypto::Rand(16));
          msg.Mine = m % 2 == 0;
          // The shift of 7 per chat stays below the 60,000 step (at most 3,493 for 500 chats), so
          // no two messages share a time and the chats have a definite order by their latest one.
          msg.At = kStart + int64_t{c} * 7 + int64_t{m} * 60'000;
          msg.Text = std::string((m + c) % 2 ? kEn[m % 5] : kRu[m % 5]) + " " + std::to_string(m);
          // Message 11 is not Mine and 11 % 10 is 1, so SeenAt is 0; message 10 is Mine and gets
          // its own time.
          msg.SeenAt = msg.Mine || m % 10 != 1 ? msg.At : 0;
          msg.State = msg.Mine ? int64_t{core::kSeen} : 0;
          chat.Msgs.push_back(std::move(msg));
        }
      }
    });
  }
};

World& HomeWorld() {
  static World w(500, 5'000);
  return w;
}

World& SearchWorld() {
  static World w(100, 5'000);  // 500,000 messages
  return w;
}

void BM_Home(benchmark::State& state) {
  Engine& e = *HomeWorld().e;
  for (auto _ : state) benchmark::DoNotOptimize(e.Home("all"));
  state.counters["rows"] = static_cast<double>(e.Home("all").Items.size());
}
BENCHMARK(BM_Home)->Unit(benchmark::kMillisecond);

void BM_HomeLocked(benchmark::State& state) {
  Engine& e = *HomeWorld().e;
  for (auto _ : state) benchmark::DoNotOptimize(EngineBench::LockedHomeRows(e));
}
BENCHMARK(BM_HomeLocked)->Unit(benchmark::kMillisecond);

// The whole search runs under the lock.
void BM_Search3(benchmark::State& state, const char* query) {
  Engine& e = *SearchWorld().e;
  size_t hits = 0;
  for (auto _ : state) hits = e.Search(query).size();
  state.counters["hits"] = static_cast<double>(hits);
}
// Of the ten texts only kRu[0] has these letters, and with a capital first, so a hit needs case to
// be ignored. It stands in one message of ten, 50,000 here.
BENCHMARK_CAPTURE(BM_Search3, cyrillic_locked, "вст")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search3, latin_locked, "mee")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search3, no_match_locked, "жжж")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelvo::engine
