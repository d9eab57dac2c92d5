// Writing and reading a chat-sized record: a long history is written whole
// after every change, so this path sets the cost of each message.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include "base/json.h"

namespace zelvo {
namespace {

// One message of the sample record. JsonFields pairs each JSON key with a member pointer, and the
// key need not match the member's name: reactions goes under "react".
struct Line {
  std::string id;
  int64_t at = 0;
  std::string text;
  bool mine = false;
  Bytes key;
  std::map<std::string, std::string> reactions;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("id", &Line::id), json::F("at", &Line::at),
                      json::F("text", &Line::text, json::kOmitEmpty),
                      json::F("mine", &Line::mine, json::kOmitEmpty),
                      json::F("key", &Line::key, json::kOmitEmpty),
                      json::F("react", &Line::reactions, json::kOmitEmpty)};
  }
};

struct History {
  std::string chat;
  std::vector<Line> lines;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("chat", &History::chat), json::F("lines", &History::lines)};
  }
};

// About 1 MB of JSON.
const History& Sample() {
  // Built once, on the first call. The benchmarks call Sample() before their timed loops, so the
  // building is not measured.
  static const History h = [] {
    History h{"p0123456789abcdef", {}};
    for (int i = 0; i < 6'000; ++i) {
      Line l;
      // Thirty fixed characters plus one or two digits: i = 7 gives 31 characters, i = 142 ends in
      // "42" and gives 32. IDs repeat every 100 lines, so they are not unique.
      l.id = "0123456789abcdef0123456789abcd" + std::to_string(i % 100);
      l.at = 1'700'000'000'000 + i * 1'000;
      // The quotes need escaping in JSON, and each Cyrillic letter takes two bytes in UTF-8, so
      // this is not a plain ASCII copy.
      l.text = "Привет! <message> number " + std::to_string(i) + " with \"quotes\" & more";
      l.mine = i % 2;
      if (i % 5 == 0) l.key = Bytes(32, static_cast<uint8_t>(i));
      if (i % 7 == 0) l.reactions = {{"alice", "👍"}, {"bob", "❤"}};
      h.lines.push_back(l);
    }
    return h;
  }();
  return h;
}

void BM_JsonWrite(benchmark::State& state) {
  const History& h = Sample();
  // Outlives the loop: each pass encodes the same record, so the last size times the iterations is
  // the total.
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = json::Encode(h);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JsonWrite)->Unit(benchmark::kMillisecond);

void BM_JsonRead(benchmark::State& state) {
  const std::string text = json::Encode(Sample());
  for (auto _ : state) {
    // The record is also destroyed within the pass, so freeing it is timed too.
    auto h = json::Decode<History>(text);
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonRead)->Unit(benchmark::kMillisecond);

// The yardstick: RapidJSON's DOM parse of the same text, no record filled.
void BM_JsonReadRapidJsonDom(benchmark::State& state) {
  const std::string text = json::Encode(Sample());
  for (auto _ : state) {
    // A new document each pass, so no pass reuses the memory of the one before.
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError()) state.SkipWithError("rapidjson refused the text");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonReadRapidJsonDom)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelvo
