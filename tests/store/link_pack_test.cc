// The link pack: its header, the account copy first among the records, every
// way a pack can fail to open, and the zero filler of the uploaded file.
#include "store/link_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/account_fixtures.h"
#include "core/errors.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "store/relay_client.h"
#include "store/stream_fixtures.h"

namespace zelvo::store {
namespace {

using Records = std::vector<std::pair<std::string, Bytes>>;

// Each call must give the same content, because the round trip compares the encoding of what it
// read with that of a second call.
core::LinkAccount Copy() {
  core::LinkAccount c;
  c.Owner = core::Bundle{Bytes(32, 1), Bytes(32, 2), Bytes(1952, 3)};
  c.Name = "Alice";
  c.Devs = core::testing::List(2);
  return c;
}

Bytes CopyJson() { return ToBytes(json::Encode(Copy())); }

const Bytes kKey(32, 0x5C);
// What the engine puts after the copy.
const Records kEngine = {{"chat-self", Pattern(3 << 20)}, {"lprefs", ToBytes("{\"deftimer\":0}")},
                         {"media-" + std::string(64, 'a'), Pattern(65'536, 2)}};

// A pack of these records, in order, as a writer would make it; `body`
// writes straight into the stream instead, for plaintexts that are no
// record file.
Bytes WritePack(const Records& records, const std::function<void(StreamWriter&)>& body = {}) {
  BytesSink sink;
  Result<StreamWriter> w = NewLinkPackWriter(sink, kKey);
  EXPECT_TRUE(w) << w.error().Message();
  // EXPECT_TRUE records a failure but goes on, so without this return the failed result would be
  // dereferenced below.
  if (!w) return {};
  if (body) {
    // With a body there is no RecWriter, so nothing adds the record file's own ending. The stream
    // is still closed below, which lets a test reach the record errors behind a stream that is
    // whole.
    body(*w);
  } else {
    RecWriter rec(*w);
    for (const auto& [name, data] : records) EXPECT_TRUE(rec.Put(name, data)) << name;
    // The record file is closed before the stream that carries it, because a closed stream is the
    // end of the pack.
    EXPECT_TRUE(rec.Close());
  }
  EXPECT_TRUE(w->Close());
  return std::move(sink.bytes());
}

Records WithCopy(const Records& rest) {
  Records all = {{"link", CopyJson()}};
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

// The records read so far stay in `rest` even when `copy` holds an error; the test of a second
// copy relies on this.
struct Read {
  Result<core::LinkAccount> copy;
  Records rest;
};
Read ReadPack(ByteView pack, ByteView key) {
  ViewSource source(pack);
  Records rest;
  Result<core::LinkAccount> copy = ReadLinkPack(source, key, [&](std::string_view name, ByteView data) {
    rest.emplace_back(std::string(name), ToBytes(data));
    return Status{};
  });
  return {std::move(copy), std::move(rest)};
}

TEST(LinkPack, RoundTripWithTheCopyFirst) {
  BytesSink sink;
  Result<StreamWriter> w = NewLinkPackWriter(sink, kKey);
  ASSERT_TRUE(w) << w.error().Message();
  RecWriter rec(*w);
  ASSERT_TRUE(WriteLinkAccount(rec, Copy()));
  for (const auto& [name, data] : kEngine) ASSERT_TRUE(rec.Put(name, data));
  ASSERT_TRUE(rec.Close());
  ASSERT_TRUE(w->Close());
  const Bytes& pack = sink.bytes();

  // The header is 12 bytes: five of magic, whose last is the version digit, then the seven of the
  // stream prefix at indexes 5 to 11.
  EXPECT_EQ(AsString(ByteView(pack).first(5)), "ZLLP1");
  Bytes other = WritePack(WithCopy(kEngine));
  EXPECT_NE(ToBytes(ByteView(pack).subspan(5, 7)), ToBytes(ByteView(other).subspan(5, 7)))
      << "every pack draws its own stream prefix";

  Read got = ReadPack(pack, kKey);
  ASSERT_TRUE(got.copy) << got.copy.error().Message();
  EXPECT_EQ(json::Encode(*got.copy), json::Encode(Copy()));
  EXPECT_EQ(got.rest, kEngine);

  // The plain reading path: the header, then a record file whose first
  // record is the copy.
  ViewSource source(pack);
  // OpenLinkPack takes only the header off the source, so the copy comes out as an ordinary record
  // here, whereas ReadLinkPack returns it and keeps it from the handler.
  Result<StreamReader> body = OpenLinkPack(source, kKey);
  ASSERT_TRUE(body) << body.error().Message();
  std::vector<std::string> names;
  ASSERT_TRUE(ReadRecords(*body, [&](std::string_view name, ByteView) {
    names.emplace_back(name);
    return Status{};
  }));
  EXPECT_EQ(names, (std::vector<std::string>{"link", "chat-self", "lprefs", "media-" + std::string(64, 'a')}));
}

TEST(LinkPack, WriterRefusals) {
  BytesSink sink;
  ExpectError(NewLinkPackWriter(sink, Bytes(31, 1)), core::ErrLink(), "a 31-byte key");
  ExpectError(NewLinkPackWriter(sink, Bytes(33, 1)), core::ErrLink(), "a 33-byte key");
  EXPECT_TRUE(sink.bytes().empty()) << "nothing is written for a bad key";
  // The sink's error already comes back from NewLinkPackWriter, so the header is written on
  // creation and not with the first record.
  FailingSink full(5);
  Result<StreamWriter> w = NewLinkPackWriter(full, kKey);
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().Is(full.error()));
}

TEST(LinkPack, Refusals) {
  const Bytes good = WritePack(WithCopy(kEngine));
  auto changed = [&](size_t at) {
    Bytes p = good;
    p[at] ^= 1;
    return p;
  };
  Bytes version = good;
  // Index 4 is the version digit, so the magic becomes ZLLP2 and nothing else changes.
  version[4] = '2';
  Bytes longer = good;
  longer.push_back(0);
  const Error& link = core::ErrLink();
  const Error& stream = core::ErrStream();
  const Error& records = core::ErrRecords();
  // The wanted error tells which layer refuses. ErrLink covers the header, the key length and the
  // rules for records: the copy first, known names, a usable copy. ErrStream covers the sealed
  // body, and ErrRecords the framing inside it. The header's edge shows in the cuts: 11 bytes are
  // one short of a header and give ErrLink, while 12 are a whole header with no body and give
  // ErrStream. Byte 11 belongs to the prefix, so changing it spoils the stream and not the magic.
  struct Case {
    const char* name;
    Bytes pack;
    Bytes key;
    const Error* want;
  } cases[] = {
      {"version 2", version, kKey, &link},
      {"another magic", changed(0), kKey, &link},
      {"a changed prefix byte", changed(11), kKey, &stream},
      {"a changed body byte", changed(good.size() / 2), kKey, &stream},
      {"a 31-byte key", good, Bytes(31, 0x5C), &link},
      {"the wrong key", good, Bytes(32, 0x5D), &stream},
      {"empty", {}, kKey, &link},
      {"cut inside the header", Bytes(good.begin(), good.begin() + 11), kKey, &link},
      {"the header alone", Bytes(good.begin(), good.begin() + 12), kKey, &stream},
      {"cut before its end", Bytes(good.begin(), good.end() - 1), kKey, &stream},
      {"a byte after its end", longer, kKey, &stream},
      {"no records", WritePack({}), kKey, &link},
      {"the copy not first", WritePack({kEngine[1], {"link", CopyJson()}}), kKey, &link},
      {"the copy under another name", WritePack({{"lprefs", CopyJson()}}), kKey, &link},
      {"a record of another name", WritePack(WithCopy({{"account", ToBytes("{}")}})), kKey, &link},
      {"a chat without its key", WritePack(WithCopy({{"chat-", ToBytes("{}")}})), kKey, &link},
      {"a media record without its key", WritePack(WithCopy({{"media", {}}})), kKey, &link},
      {"a copy that is no JSON", WritePack({{"link", ToBytes("{")}}), kKey, &link},
      {"a copy without a device list", WritePack({{"link", ToBytes("{\"name\":\"x\"}")}}), kKey, &link},
      {"a record file cut inside its first record",
       WritePack({}, [](StreamWriter& w) { ASSERT_TRUE(w.Write(Bytes{4, 'l', 'i', 'n', 'k', 0, 0})); }), kKey,
       &records},
  };
  for (const Case& c : cases) {
    Read got = ReadPack(c.pack, c.key);
    ExpectError(got.copy, *c.want, c.name);
  }
}

// A second "link" record is refused as a repeated name by the record file
// itself; with another record between, the reading still stops there.
TEST(LinkPack, ASecondCopyStopsTheReading) {
  Read got = ReadPack(WritePack({{"link", CopyJson()}, kEngine[1], {"link", CopyJson()}}), kKey);
  ExpectError(got.copy, core::ErrRecords(), "a repeated copy");
  // The record between the two copies had already reached the handler when the repeat was found.
  // Records are handed on as they are read, so a caller may act on them for good only once
  // ReadLinkPack has succeeded.
  EXPECT_EQ(got.rest, Records{kEngine[1]});
}

TEST(LinkPack, TheHandlersErrorComesBackUnchanged) {
  const Bytes pack = WritePack(WithCopy(kEngine));
  const Error stop = Error::New("store full");
  ViewSource source(pack);
  int calls = 0;
  Result<core::LinkAccount> got = ReadLinkPack(source, kKey, [&](std::string_view, ByteView) -> Status {
    ++calls;
    return Fail(stop);
  });
  ExpectError(got, stop, "handler");
  // Three records follow the copy, so a single call shows that the reading ends at the first
  // refusal.
  EXPECT_EQ(calls, 1);
}

TEST(LinkPack, PaddingToWholeUnits) {
  // An empty pack still fills one unit, a pack of exactly one unit gets no filler, and one byte
  // more costs a second unit.
  struct Case {
    size_t size;
    size_t padded;
  } cases[] = {{0, kFileUnit}, {1, kFileUnit}, {kFileUnit, kFileUnit}, {kFileUnit + 1, 2 * kFileUnit}};
  for (Case c : cases) {
    Bytes pack(c.size, 0xAB);
    PadLinkPack(pack);
    EXPECT_EQ(pack.size(), c.padded) << c.size;
    EXPECT_TRUE(std::all_of(pack.begin() + static_cast<ptrdiff_t>(c.size), pack.end(), [](uint8_t b) { return b == 0; }))
        << c.size;
  }
}

TEST(LinkPack, UnpaddingChecksLengthFillerAndDigest) {
  // 100 bytes over one unit need two, which leaves kFileUnit - 100 bytes of filler for the cases
  // below to spoil.
  const Bytes pack = Pattern(kFileUnit + 100);
  const auto sum = crypto::Sha256(pack);
  const Bytes sha(sum.begin(), sum.end());
  Bytes file = pack;
  PadLinkPack(file);
  ASSERT_EQ(file.size(), 2u * kFileUnit);

  Result<ByteView> taken = UnpadLinkPack(file, static_cast<int64_t>(pack.size()), sha);
  ASSERT_TRUE(taken) << taken.error().Message();
  EXPECT_EQ(ToBytes(*taken), pack);

  const int64_t n = static_cast<int64_t>(pack.size());
  Bytes dirty = file;
  dirty.back() = 1;
  Bytes extra_unit = file;
  extra_unit.resize(3 * kFileUnit, 0);
  Bytes ragged = file;
  ragged.pop_back();
  Bytes other_sha = sha;
  other_sha[0] ^= 1;
  // Each case changes one part of a file, size and digest that open together. The extra unit has
  // zero filler and a matching digest, so only the rule that a file has no more units than its
  // size needs can refuse it. Size 2 * kFileUnit + 1 is one byte more than the file holds. With n
  // - 1 the digest is taken over one byte too few, and the pack's last byte falls into the filler.
  struct Case {
    const char* name;
    Bytes file;
    int64_t size;
    Bytes sha;
  } cases[] = {
      {"a non-zero filler byte", dirty, n, sha},
      {"a whole unit more than needed", extra_unit, n, sha},
      {"not whole units", ragged, n, sha},
      {"shorter than announced", file, 2 * kFileUnit + 1, sha},
      {"size 0", file, 0, sha},
      {"another digest", file, n, other_sha},
      {"a short digest", file, n, Bytes(sha.begin(), sha.end() - 1)},
      {"a size that leaves data in the filler", file, n - 1, sha},
  };
  for (const Case& c : cases) ExpectError(UnpadLinkPack(c.file, c.size, c.sha), core::ErrLink(), c.name);
}

}  // namespace
}  // namespace zelvo::store
