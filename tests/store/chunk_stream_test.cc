#include "store/chunk_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "crypto/aead.h"
#include "crypto/hash.h"
#include "store/stream_fixtures.h"

namespace zelvo::store {
namespace {

constexpr size_t kChunk = kStreamChunk;
constexpr size_t kSealed = kStreamSealedChunk;

const Bytes kKey(32, 0x42);
const Bytes kPrefix = {1, 2, 3, 4, 5, 6, 7};
const Bytes kAad = ToBytes("stream-test");

// Writes `data` to a stream on `sink` in the pieces `splits` gives (sizes
// that add up to data.size()) and closes it.
void WriteInPieces(ByteSink& sink, ByteView data, const std::vector<size_t>& splits, bool framed) {
  StreamWriter w(sink, kKey, kPrefix, kAad, framed);
  size_t at = 0;
  for (size_t n : splits) {
    EXPECT_TRUE(w.Write(data.subspan(at, n)));
    at += n;
  }
  EXPECT_EQ(at, data.size());
  EXPECT_TRUE(w.Close());
}

Bytes SealInPieces(ByteView data, const std::vector<size_t>& splits, bool framed) {
  BytesSink sink;
  WriteInPieces(sink, data, splits, framed);
  return std::move(sink.bytes());
}

std::array<uint8_t, 32> SealedDigest(ByteView data, const std::vector<size_t>& splits, bool framed) {
  DigestSink sink;
  WriteInPieces(sink, data, splits, framed);
  return sink.Digest();
}

Bytes SealWhole(ByteView data, bool framed) { return SealInPieces(data, {data.size()}, framed); }

Result<Bytes> OpenAll(ByteView sealed, bool framed, ByteView key = kKey, ByteView prefix = kPrefix,
                      ByteView aad = kAad) {
  ViewSource source(sealed);
  StreamReader r(source, key, prefix, aad, framed);
  return ReadAll(r);
}

size_t SealedSize(size_t plain, bool framed) {
  size_t chunks = plain / kChunk + 1;
  return plain + chunks * (crypto::kAeadTagSize + (framed ? 4 : 0));
}

std::string Name(bool framed) { return framed ? "framed" : "unframed"; }

// Random split sizes adding up to `total`, mixing tiny pieces with pieces
// that straddle chunk boundaries.
std::vector<size_t> RandomSplits(size_t total, std::mt19937_64& rng) {
  std::vector<size_t> splits;
  std::uniform_int_distribution<int> kind(0, 3);
  size_t left = total;
  while (left > 0) {
    size_t n = 0;
    switch (kind(rng)) {
      case 0: n = rng() % 17; break;
      case 1: n = rng() % 4096; break;
      case 2: n = kChunk - 8 + rng() % 16; break;
      default: n = rng() % (2 * kChunk + 3); break;
    }
    n = std::min(n, left);
    splits.push_back(n);  // empty writes included
    left -= n;
  }
  return splits;
}

TEST(ChunkStream, OutputDoesNotDependOnHowWritesAreSplit) {
  const std::vector<size_t> sizes = {0,          1,          kChunk - 1,     kChunk,         kChunk + 1,
                                     2 * kChunk, 2 * kChunk + 1, 3 * kChunk - 1, 3 * kChunk, 2 * kChunk + 777'777};
  const Bytes data = Pattern(3 * kChunk + 1);
  std::mt19937_64 rng(23);
  for (bool framed : {false, true}) {
    for (size_t size : sizes) {
      SCOPED_TRACE(Name(framed) + " stream of " + std::to_string(size) + " bytes");
      ByteView plain = ByteView(data).first(size);
      Bytes whole = SealWhole(plain, framed);
      EXPECT_EQ(whole.size(), SealedSize(size, framed));
      for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(SealedDigest(plain, RandomSplits(size, rng), framed), crypto::Sha256(whole)) << "round " << round;
      }
      Result<Bytes> opened = OpenAll(whole, framed);
      ASSERT_TRUE(opened) << opened.error().Message();
      EXPECT_EQ(*opened, Bytes(plain.begin(), plain.end()));
    }
  }
}

// The writer's buffer starts small and grows with what it holds: writes of
// mixed sizes that make it grow through every doubling and then on across a
// chunk boundary must seal as one write does.
TEST(ChunkStream, WritesThatGrowTheBufferStepByStep) {
  std::vector<size_t> splits = {1, 4074, 1, 1};  // 4076 bytes fill the first buffer with frame and tag
  for (size_t step = 4096; step < kChunk; step *= 2) splits.insert(splits.end(), {step - 1, 1, 2});
  size_t total = 0;
  for (size_t n : splits) total += n;
  splits.push_back(kChunk + 5 - total);
  splits.push_back(3);
  const Bytes data = Pattern(kChunk + 8);
  for (bool framed : {false, true}) {
    SCOPED_TRACE(Name(framed));
    Bytes pieces = SealInPieces(data, splits, framed);
    EXPECT_EQ(pieces, SealWhole(data, framed));
    Result<Bytes> opened = OpenAll(pieces, framed);
    ASSERT_TRUE(opened) << opened.error().Message();
    EXPECT_EQ(*opened, data);
  }
}

// The layout, checked with the bare cipher: chunk k's nonce is the prefix,
// k in four big-endian bytes and the final flag; a whole-MiB stream ends
// with an empty final chunk.
TEST(ChunkStream, ChunkLayoutAndNonces) {
  Bytes data = Pattern(kChunk);
  Bytes sealed = SealWhole(data, /*framed=*/false);
  ASSERT_EQ(sealed.size(), kSealed + 16);
  Bytes nonce0 = Concat(kPrefix, Bytes{0, 0, 0, 0, 0});
  Bytes nonce1 = Concat(kPrefix, Bytes{0, 0, 0, 1, 1});
  EXPECT_EQ(crypto::Open(kKey, nonce0, ByteView(sealed).first(kSealed), kAad).value_or(Bytes{}), data);
  Result<Bytes> last = crypto::Open(kKey, nonce1, ByteView(sealed).subspan(kSealed), kAad);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->empty());

  // Framed: each chunk behind its sealed length.
  Bytes framed = SealWhole(Pattern(kChunk + 1), /*framed=*/true);
  ASSERT_EQ(framed.size(), 4 + kSealed + 4 + 17);
  EXPECT_EQ(ReadBigEndian<uint32_t>(framed), kSealed);
  EXPECT_EQ(ReadBigEndian<uint32_t>(ByteView(framed).subspan(4 + kSealed)), 17u);
  EXPECT_TRUE(crypto::Open(kKey, nonce1, ByteView(framed).subspan(4 + kSealed + 4), kAad));
}

TEST(ChunkStream, EmptyStreamIsOneEmptyFinalChunk) {
  for (bool framed : {false, true}) {
    BytesSink sink;
    StreamWriter w(sink, kKey, kPrefix, kAad, framed);
    ASSERT_TRUE(w.Close());
    EXPECT_EQ(sink.bytes().size(), framed ? 20u : 16u) << Name(framed);
    ViewSource source(sink.bytes());
    StreamReader r(source, kKey, kPrefix, kAad, framed);
    Bytes buf(10);
    EXPECT_EQ(r.Read(buf).value_or(99), 0u) << Name(framed);
    EXPECT_EQ(r.Read(buf).value_or(99), 0u) << Name(framed);
    EXPECT_EQ(r.Chunks(), 1u);
  }
}

TEST(ChunkStream, BufferedHoldsTheTailOfTheWrites) {
  BytesSink sink;
  StreamWriter w(sink, kKey, kPrefix, kAad, false);
  Bytes data = Pattern(kChunk + 1);
  ASSERT_TRUE(w.Write(ByteView(data).first(kChunk)));
  EXPECT_EQ(w.Buffered(), kChunk);  // a full chunk waits: it may be the last
  EXPECT_TRUE(sink.bytes().empty());
  ASSERT_TRUE(w.Write(ByteView(data).subspan(kChunk)));
  EXPECT_EQ(w.Buffered(), 1u);
  EXPECT_EQ(sink.bytes().size(), kSealed);
  ASSERT_TRUE(w.Close());
  EXPECT_EQ(w.Buffered(), 0u);
  EXPECT_EQ(sink.bytes().size(), kSealed + 17);
}

TEST(ChunkStream, WriterStates) {
  BytesSink sink;
  StreamWriter closed(sink, kKey, kPrefix, kAad, false);
  ASSERT_TRUE(closed.Write(ToBytes("abc")));
  ASSERT_TRUE(closed.Close());
  size_t size = sink.bytes().size();
  EXPECT_TRUE(closed.Close()) << "a second Close after success succeeds";
  ExpectError(closed.Write(ToBytes("d")), core::ErrStream(), "write after close");
  EXPECT_EQ(sink.bytes().size(), size);

  BytesSink aborted_sink;
  StreamWriter aborted(aborted_sink, kKey, kPrefix, kAad, false);
  Bytes data = Pattern(kChunk + 10);
  ASSERT_TRUE(aborted.Write(data));
  aborted.Abort();
  EXPECT_EQ(aborted.Buffered(), 0u);
  ExpectError(aborted.Write(ToBytes("d")), core::ErrStream(), "write after abort");
  ExpectError(aborted.Close(), core::ErrStream(), "close after abort");
  EXPECT_EQ(aborted_sink.bytes().size(), kSealed);
  ExpectError(OpenAll(aborted_sink.bytes(), false), core::ErrStream(), "aborted stream");
}

TEST(ChunkStream, SinkFailureIsSticky) {
  Bytes data = Pattern(3 * kChunk);
  FailingSink sink(kSealed);  // takes the first chunk, refuses the second
  StreamWriter w(sink, kKey, kPrefix, kAad, false);
  Status st = w.Write(data);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().SameAs(sink.error()));
  EXPECT_TRUE(w.Write(ToBytes("x")).error().SameAs(sink.error()));
  EXPECT_TRUE(w.Close().error().SameAs(sink.error()));

  // A failure while Close writes the end is returned by Close, and again later.
  FailingSink end_sink(0);
  StreamWriter w2(end_sink, kKey, kPrefix, kAad, true);
  ASSERT_TRUE(w2.Write(ToBytes("tail")));
  EXPECT_TRUE(w2.Close().error().SameAs(end_sink.error()));
  EXPECT_TRUE(w2.Close().error().SameAs(end_sink.error()));
}

// A stream of three full chunks and a partial one, damaged in every way a
// reader must notice. Every damage ends in err.core.stream, never in a
// clean end of stream.
class DamagedStream : public ::testing::TestWithParam<bool> {
 protected:
  bool framed() const { return GetParam(); }
  size_t frame() const { return framed() ? 4 : 0; }
  size_t step() const { return frame() + kSealed; }  // one full chunk on the wire

  void ExpectRefused(ByteView sealed, const std::string& what) {
    ExpectError(OpenAll(sealed, framed()), core::ErrStream(), what);
  }

  const Bytes data_ = Pattern(3 * kChunk + 12'345);
  const Bytes sealed_ = SealWhole(data_, framed());
};

TEST_P(DamagedStream, CutAtEveryChunkBoundary) {
  ASSERT_EQ(sealed_.size(), 3 * step() + frame() + 12'345 + 16);
  for (size_t k = 0; k <= 3; ++k) {
    ExpectRefused(ByteView(sealed_).first(k * step()), "cut after " + std::to_string(k) + " chunks");
  }
  // Also the whole-MiB stream without its empty final chunk.
  Bytes whole = SealWhole(Pattern(2 * kChunk), framed());
  ExpectRefused(ByteView(whole).first(2 * step()), "whole-MiB stream without its end");
}

TEST_P(DamagedStream, CutAtRandomOffsets) {
  std::mt19937_64 rng(6104);
  for (int i = 0; i < 24; ++i) {
    size_t cut = rng() % sealed_.size();
    ExpectRefused(ByteView(sealed_).first(cut), "cut at " + std::to_string(cut));
  }
  ExpectRefused(ByteView(sealed_).first(sealed_.size() - 1), "last byte missing");
}

TEST_P(DamagedStream, SwappedChunks) {
  Bytes swapped = sealed_;
  std::swap_ranges(swapped.begin(), swapped.begin() + step(), swapped.begin() + step());
  ExpectRefused(swapped, "chunks 0 and 1 swapped");
  // The last full chunk moved behind the final one.
  Bytes tail_swapped = Concat(ByteView(sealed_).first(2 * step()), ByteView(sealed_).subspan(3 * step()),
                              ByteView(sealed_).subspan(2 * step(), step()));
  ExpectRefused(tail_swapped, "final chunk before the last full one");
}

TEST_P(DamagedStream, FlippedBytes) {
  std::mt19937_64 rng(6105);
  std::vector<size_t> at = {0, frame(), step() - 1, step() + frame() + 100, sealed_.size() - 1};
  for (int i = 0; i < 8; ++i) at.push_back(rng() % sealed_.size());
  for (size_t pos : at) {
    Bytes flipped = sealed_;
    flipped[pos] ^= 0x20;
    ExpectRefused(flipped, "byte " + std::to_string(pos) + " flipped");
  }
}

TEST_P(DamagedStream, WrongKeyPrefixOrAssociatedData) {
  Bytes key = kKey, prefix = kPrefix, aad = kAad;
  key[0] ^= 1;
  prefix[6] ^= 1;
  aad.push_back('!');
  ExpectError(OpenAll(sealed_, framed(), key), core::ErrStream(), "other key");
  ExpectError(OpenAll(sealed_, framed(), kKey, prefix), core::ErrStream(), "other prefix");
  ExpectError(OpenAll(sealed_, framed(), kKey, kPrefix, aad), core::ErrStream(), "other associated data");
  ExpectError(OpenAll(sealed_, !framed()), core::ErrStream(), "read with the other framing");
}

TEST_P(DamagedStream, FailureIsStickyAfterGoodChunks) {
  Bytes cut(sealed_.begin(), sealed_.begin() + 2 * step());
  ViewSource source(cut);
  StreamReader r(source, kKey, kPrefix, kAad, framed());
  Bytes got(2 * kChunk);
  Result<size_t> n = ReadFull(r, got);
  ASSERT_TRUE(n);  // the two good chunks come out
  EXPECT_EQ(*n, 2 * kChunk);
  EXPECT_EQ(r.Chunks(), 2u);
  Bytes buf(1);
  ExpectError(r.Read(buf), core::ErrStream(), "at the cut");
  ExpectError(r.Read(buf), core::ErrStream(), "again");
}

INSTANTIATE_TEST_SUITE_P(Framings, DamagedStream, ::testing::Bool(),
                         [](const auto& info) { return Name(info.param); });

TEST(ChunkStream, BytesAfterTheEnd) {
  Bytes sealed = SealWhole(Pattern(5000), /*framed=*/false);
  ExpectError(OpenAll(Concat(sealed, Bytes{0}), false), core::ErrStream(), "unframed, one byte appended");

  // Framed: the carrier goes on after the final chunk; the reader leaves it.
  Bytes framed = Concat(SealWhole(Pattern(5000), /*framed=*/true), ToBytes("after"));
  ViewSource source(framed);
  StreamReader r(source, kKey, kPrefix, kAad, /*framed=*/true);
  Result<Bytes> opened = ReadAll(r);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, Pattern(5000));
  EXPECT_EQ(AsString(source.rest()), "after");
}

TEST(ChunkStream, BadFrames) {
  Bytes good = SealWhole(ToBytes("framed"), /*framed=*/true);
  struct Case {
    const char* name;
    Bytes wire;
  } cases[] = {
      {"length 15", Concat(Bytes{0, 0, 0, 15}, Bytes(15, 0))},
      {"length 0", Bytes{0, 0, 0, 0}},
      {"length one past a full chunk", Concat(Bytes{0, 0x10, 0, 0x11}, Bytes(kSealed + 1, 0))},
      {"half a length", Bytes{0, 0}},
      {"short frame", Bytes(good.begin(), good.end() - 1)},
      {"nothing", {}},
  };
  for (const Case& c : cases) ExpectError(OpenAll(c.wire, true), core::ErrStream(), c.name);
}

// Sources that hand out a few bytes at a time read the same.
TEST(ChunkStream, ShortReadsFromTheSource) {
  Bytes data = Pattern(kChunk + 333);
  for (bool framed : {false, true}) {
    Bytes sealed = SealWhole(data, framed);
    TrickleSource source(sealed, 1000);
    StreamReader r(source, kKey, kPrefix, kAad, framed);
    Result<Bytes> opened = ReadAll(r, 777);
    ASSERT_TRUE(opened) << Name(framed);
    EXPECT_EQ(*opened, data);
  }
}

TEST(ChunkStreamDeathTest, WrongKeyOrPrefixLengthStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  BytesSink sink;
  EXPECT_DEATH(StreamWriter(sink, Bytes(31, 0), kPrefix, {}, false), "нужен ключ 32 байта");
  EXPECT_DEATH(StreamWriter(sink, kKey, Bytes(8, 0), {}, false), "7 байт");
  ViewSource source({});
  EXPECT_DEATH(StreamReader(source, kKey, Bytes(6, 0), {}, true), "7 байт");
}

}  // namespace
}  // namespace zelvo::store
