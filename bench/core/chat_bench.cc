// A long chat: the engine keeps a history as one list searched by ID and
// writes it whole after every change, so appending a line and writing the
// chat again is the cost of every message received or sent.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <string>

#include "base/encoding.h"
#include "base/json.h"
#include "core/groups/chat.h"

namespace zelvo::core {
namespace {

constexpr int kLines = 100'000;
constexpr int64_t kT0 = 1'700'000'000'000;

std::string idOf(int n) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", n);
  return buf;
}

// Lines as a conversation has them: mostly read text of about 80 bytes,
// every tenth with a reaction, every fiftieth a photo with a caption.
Msg line(int n) {
  Msg m;
  m.ID = idOf(n);
  m.Mine = n % 2 == 0;
  m.At = kT0 + int64_t{n} * 60'000;
  m.Text = "Сообщение номер " + std::to_string(n) + ": встретимся завтра у входа в парк в семь";
  m.State = m.Mine ? kSeen : kQueued;
  m.SeenAt = m.At + 5'000;
  if (n % 10 == 0) {
    m.Tally.edit().Reacts = {{"", "👍"}};
    m.Tally.edit().ReactAt = {{"", m.At + 9'000}};
  }
  if (n % 50 == 0) {
    m.Photo = PhotoRef{Base64Url(Bytes(16, 1)), Bytes(32, 2), Bytes(32, 3), 262144, 1280, 960, false};
  }
  return m;
}

const Chat& longChat() {
  static const Chat chat = [] {
    Chat c;
    c.Msgs.reserve(kLines + 1);
    for (int i = 0; i < kLines; ++i) c.Msgs.push_back(line(i));
    return c;
  }();
  return chat;
}

// Add looks through all 100,000 lines for the new ID before it appends.
void BM_ChatAppend(benchmark::State& state) {
  Chat c = longChat();
  c.Msgs.reserve(kLines + 1);  // the growth of the list is not what is measured
  const Msg fresh = line(kLines);
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.Add(fresh));
    c.Msgs.pop_back();
  }
}
BENCHMARK(BM_ChatAppend)->Unit(benchmark::kMicrosecond);

// The stored form of the whole chat.
void BM_ChatWrite(benchmark::State& state) {
  const Chat& c = longChat();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = json::Encode(c);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["json_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ChatWrite)->Unit(benchmark::kMillisecond);

// What one new message costs the engine: append, then write the chat whole.
void BM_ChatAppendAndWrite(benchmark::State& state) {
  Chat c = longChat();
  c.Msgs.reserve(2 * kLines);
  int n = kLines;
  for (auto _ : state) {
    c.Add(line(n++));
    benchmark::DoNotOptimize(json::Encode(c));
  }
}
BENCHMARK(BM_ChatAppendAndWrite)->Unit(benchmark::kMillisecond);

// An edit of a recent line, then the chat written whole.
void BM_ChatEditAndWrite(benchmark::State& state) {
  Chat c = longChat();
  const std::string id = idOf(kLines - 2);
  int64_t at = kT0 * 2;
  for (auto _ : state) {
    c.ApplyEdit(Author{.Mine = true}, id, "исправлено", UnixMillis(++at));
    benchmark::DoNotOptimize(json::Encode(c));
  }
}
BENCHMARK(BM_ChatEditAndWrite)->Unit(benchmark::kMillisecond);

// Reading the stored chat back, as the engine does when it opens.
void BM_ChatRead(benchmark::State& state) {
  const std::string text = json::Encode(longChat());
  for (auto _ : state) {
    Result<Chat> c = json::Decode<Chat>(text);
    if (!c || c->Msgs.size() != kLines) state.SkipWithError("chat not read back");
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ChatRead)->Unit(benchmark::kMillisecond);

// What a chat read back holds on the heap per line, its list of lines
// included (as the engine holds every chat once it has opened).
void BM_ChatReadHeld(benchmark::State& state) {
  const std::string text = json::Encode(longChat());
  for (auto _ : state) {
    const size_t before = mallinfo2().uordblks;
    Result<Chat> c = json::Decode<Chat>(text);
    const size_t held = mallinfo2().uordblks - before;
    if (!c || c->Msgs.size() != kLines) state.SkipWithError("chat not read back");
    state.counters["bytes_per_line"] = static_cast<double>(held) / kLines;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_ChatReadHeld)->Unit(benchmark::kMillisecond)->Iterations(3);

// The yardstick for reading: RapidJSON's DOM parse of the same text.
void BM_ChatReadRapidJsonDom(benchmark::State& state) {
  const std::string text = json::Encode(longChat());
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError()) state.SkipWithError("rapidjson refused the text");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ChatReadRapidJsonDom)->Unit(benchmark::kMillisecond);

// The once-a-second sweep of a chat where nothing has expired.
void BM_ChatSweepNothingDue(benchmark::State& state) {
  Chat c = longChat();
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.Sweep(UnixMillis(kT0)));
  }
}
BENCHMARK(BM_ChatSweepNothingDue)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelvo::core
