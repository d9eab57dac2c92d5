// The account pack of a large account, as big as the main device makes it
// (15 MiB): an account copy of 1,000 contacts and 100 groups, then 12 MiB of
// chat records. Writing covers the copy's JSON, the record file and the
// chunk stream; reading covers opening, every record and decoding the copy.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/encoding.h"
#include "counting_sink.h"
#include "crypto/random.h"
#include "store/link_pack.h"

namespace zelvo::store {
namespace {

// One account pack is written and read back here. WritePack stacks a record writer on a sealing
// stream writer on a sink: the account copy goes in first, then the chat records. The write
// benchmark sends the pack to a sink that it asks only for a count, while the read benchmark
// builds one pack in memory and reads it again in each iteration. Both take their data from
// function-local statics that are built on first use.
constexpr size_t kContacts = 1000;
constexpr size_t kGroups = 100;
constexpr size_t kChats = 120;
// 102,400 bytes, so 120 records carry 12,288,000 bytes of chat data.
constexpr size_t kChatSize = 100 << 10;

const core::LinkAccount& Copy() {
  static const core::LinkAccount copy = [] {
    core::LinkAccount c;
    c.Owner = core::Bundle{crypto::Rand(32), crypto::Rand(32), crypto::Rand(1952)};
    c.Name = "Alice";
    c.Devs = core::DeviceList{1, 1, {core::Device{core::DevID{0}, 0, crypto::Rand(32), crypto::Rand(1184),
                                                  crypto::Rand(32), crypto::Rand(32), "", 1}},
                              crypto::Rand(3373)};
    for (size_t i = 0; i < kContacts; ++i) {
      auto k = std::make_shared<core::Contact>();
      k->ID = Hex(crypto::Rand(8));
      k->Name = "Contact " + std::to_string(i);
      k->Peer = core::Bundle{crypto::Rand(32), crypto::Rand(32), crypto::Rand(1952)};
      k->Box = crypto::Rand(32);
      k->Notify = crypto::Rand(32);
      c.Contacts.push_back(std::move(k));
    }
    for (size_t i = 0; i < kGroups; ++i) {
      auto g = std::make_shared<core::GroupState>();
      g->ID = Hex(crypto::Rand(16));
      g->Name = "Group " + std::to_string(i);
      g->Ver = 1;
      // 100 groups of 20 give 2,000 members with four random 32-byte fields each, 256,000 bytes in
      // all; only the first member of a group has the flag set.
      for (size_t m = 0; m < 20; ++m) {
        g->Members.push_back(core::Member{crypto::Rand(32), crypto::Rand(32), crypto::Rand(32), crypto::Rand(32),
                                          "", "Member", m == 0, 1});
      }
      c.Groups.push_back(std::move(g));
    }
    return c;
  }();
  return copy;
}

// One buffer serves all the chat records, which differ only in name.
const Bytes& Chat() {
  static const Bytes chat = crypto::Rand(kChatSize);
  return chat;
}

const Bytes kKey(32, 7);

Status WritePack(ByteSink& sink) {
  Result<StreamWriter> w = NewLinkPackWriter(sink, kKey);
  if (!w) return Fail(w.error());
  RecWriter rec(*w);
  if (Status st = WriteLinkAccount(rec, Copy()); !st) return st;
  for (size_t i = 0; i < kChats; ++i) {
    if (Status st = rec.Put("chat-" + std::to_string(i), Chat()); !st) return st;
  }
  // The record writer puts its output through w, so it has to close while the stream is still
  // open.
  if (Status st = rec.Close(); !st) return st;
  return w->Close();
}

void BM_LinkPackWrite(benchmark::State& state) {
  // Builds both statics before the loop, or the first iteration would also time the random
  // generation.
  Copy();
  Chat();
  size_t size = 0;
  for (auto _ : state) {
    CountingSink sink;
    if (!WritePack(sink)) state.SkipWithError("write failed");
    // Only the last count is kept and later multiplied by the iterations, which relies on each
    // pass writing the same data.
    size = sink.count;
  }
  state.counters["pack_bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_LinkPackWrite)->Unit(benchmark::kMillisecond);

void BM_LinkPackRead(benchmark::State& state) {
  BytesSink pack;
  // An error set before the loop keeps its body from running, so a pack that failed to write is
  // not read.
  if (!WritePack(pack)) state.SkipWithError("write failed");
  for (auto _ : state) {
    ViewSource source(pack.bytes());
    // The callback returns success so that reading goes on to the next record; the account copy
    // comes back as the result.
    Result<core::LinkAccount> copy = ReadLinkPack(source, kKey, [](std::string_view, ByteView data) {
      benchmark::DoNotOptimize(data.data());
      return Status{};
    });
    if (!copy) state.SkipWithError(copy.error().Message().c_str());
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pack.bytes().size()));
}
BENCHMARK(BM_LinkPackRead)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelvo::store
