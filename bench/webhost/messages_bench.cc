// "messages" of a chat of 10,000 lines, the encoded reply included: every
// tenth line carries a photo and every twentieth a recording, whose
// references the method copies without their secrets.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/encoding.h"
#include "bench/engine/engine_bench.h"
#include "crypto/random.h"
#include "engine/engine.h"
#include "store/mem_disk.h"
#include "store/support/vaults.h"
#include "webhost/method_table.h"

namespace zelvo::webhost {
namespace {

constexpr int64_t kStart = 1'700'000'000'000;
constexpr char kChat[] = "00000000000000b0";

// The clock and the vault are declared before the engine opened with them, so they are built first
// and destroyed after it. The session gets the plain pointer of `e`, which keeps the ownership.
struct World {
  ManualClock clock{kStart + 1'000'000'000};
  store::testkit::MemVault vault;
  std::unique_ptr<engine::Engine> e;
  Sess sess;

  explicit World(int lines) {
    auto opened = engine::Engine::OpenOn(store::NewMemDisk(), vault, "http://127.0.0.1:1", clock);
    if (!opened) throw std::runtime_error(opened.error().Message());
    e = std::move(*opened);
    engine::EngineBench::WithChats(*e, [&](core::Account& acc, auto& histories) {
      auto contact = std::make_shared<core::Contact>();
      contact->ID = kChat;
      contact->Name = "Собеседник";
      acc.Contacts.push_back(contact);
      core::Chat& chat = histories[kChat];
      for (int m = 0; m < lines; ++m) {
        core::Msg msg;
        msg.ID = Hex(crypto::Rand(16));
        msg.Mine = m % 2 == 0;
        // One line a minute: with 10,000 lines the last stamp is kStart + 599,940,000, still below
        // the clock's kStart + 1,000,000,000, so no line lies in the future.
        msg.At = kStart + int64_t{m} * 60'000;
        msg.Text = "Встретимся завтра в десять у входа, line " + std::to_string(m);
        msg.State = msg.Mine ? int64_t{core::kSeen} : 0;
        if (m % 10 == 3) {
          msg.Photo = core::PhotoRef{.File = Base64Url(crypto::Rand(16)),
                                     .Key = crypto::Rand(32),
                                     .SHA = crypto::Rand(32),
                                     .Size = 120'000,
                                     .W = 1280,
                                     .H = 960};
        }
        // Matches m = 7, 27, 47 and so on, while photos take 3, 13, 23. A remainder of 7 by 20 is
        // also 7 by 10, so no line gets both, and as these numbers are odd, both kinds sit on
        // lines with Mine false.
        if (m % 20 == 7) {
          msg.Media = core::MediaRef{.File = Base64Url(crypto::Rand(16)),
                                     .Key = crypto::Rand(32),
                                     .SHA = crypto::Rand(32),
                                     .Size = 40'000,
                                     .Dur = 4'000,
                                     .Mime = "audio/webm",
                                     .Wave = crypto::Rand(64)};
        }
        chat.Msgs.push_back(std::move(msg));
      }
    });
    sess.e = e.get();
  }
};

void BM_Messages(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count: the history is built on the first call and shared by the later ones, outside
  // the timed loop.
  static World w(10'000);
  const Method& messages = methodTable().at("messages");
  const json::RawJson args{std::string("{\"cid\":\"") + kChat + "\"}"};
  size_t bytes = 0;
  for (auto _ : state) {
    Result<json::RawJson> r = messages(w.sess, args);
    if (!r) {
      // SkipWithError marks the run as failed but does not leave the loop, hence the break, which
      // also keeps the missing reply from being read below.
      state.SkipWithError(r.error().Message().c_str());
      break;
    }
    // Holds the size of the latest reply for the counter. The reply itself is freed at the end of
    // each iteration, so that cost is timed too.
    bytes = r->text.size();
    benchmark::DoNotOptimize(r->text.data());
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Messages)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelvo::webhost
