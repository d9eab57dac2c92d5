/*
 * Checks the erasure code end to end: an encoder spreads a payload over lanes of 16-bit symbols,
 * and a decoder rebuilds it from enough chunks with distinct indexes. With w/2 lanes, symbol k
 * goes to lane k mod w/2, and each lane is a polynomial through its symbols at X 0, 1, 2 and so
 * on. Low indexes therefore repeat the payload and higher ones are redundancy. The tests compare
 * chunks with separate interpolation, decode from many index sets, and pin the rules on repeats,
 * full lanes, wrapping, copies and refused sizes. Random payloads use fixed seeds, so a failure
 * repeats.
 */
#include "core/spqr/erasure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "core/spqr/errors.h"
#include "core/spqr/erasure_helpers.h"

namespace zelvo::core::spqr {
namespace {

using testing::lanePoints;
using testing::randomPayload;

// The chunk count a payload needs: the symbol count of its fullest lane.
size_t chunksNeeded(int w, size_t len) { return (len + w - 1) / w; }

// Fatal gtest assertions need a function returning void, so a failure is only recorded here and a
// default encoder is returned for the test to go on with.
Encoder mustEncoder(int w, ByteView payload) {
  Result<Encoder> e = NewEncoder(w, payload);
  EXPECT_TRUE(e.has_value());
  return e ? std::move(*e) : Encoder();
}

Decoder mustDecoder(int w, size_t len) {
  Result<Decoder> d = NewDecoder(w, len);
  EXPECT_TRUE(d.has_value());
  return d ? std::move(*d) : Decoder();
}

// 96 bytes are 48 symbols over 96 lanes. The first 48 lanes hold one symbol each, a constant
// polynomial that gives the same value at every index; the other 48 are empty and give zero. So
// each chunk is the payload followed by 96 zero bytes.
TEST(Erasure, SmallPayloadAtWidth192IsInEveryChunkAndAnyOneDecodesIt) {
  std::mt19937_64 rng(96);
  Bytes payload = randomPayload(96, rng);
  Encoder enc = mustEncoder(192, payload);
  Bytes first = Concat(payload, Bytes(96, 0));
  for (uint16_t index : {0, 1, 2, 47, 1000, 65534, 65535}) {
    SCOPED_TRACE(index);
    Bytes chunk = enc.ChunkAt(index);
    EXPECT_EQ(chunk, first);
    // A new decoder for each index shows that this one chunk is enough by itself.
    Decoder dec = mustDecoder(192, 96);
    dec.Add(index, chunk);
    EXPECT_EQ(dec.Decoded(), payload);
  }
}

// Redundancy chunks against lane-by-lane interpolation through each lane's
// (position, symbol) points, for widths and lengths that give lanes of one
// length, of two lengths and empty lanes; the encoder's caches are made on
// the first chunk and must serve every later one.
TEST(Erasure, RedundancyChunksAreEachLanesPolynomialAtTheIndex) {
  std::mt19937_64 rng(2024);
  struct Case {
    int w;
    size_t len;
  } cases[] = {{32, 1152}, {192, 1152}, {192, 1130}, {32, 96}, {192, 96}, {2, 64}, {6, 10}, {32, 0}};
  // 1130 bytes at width 192 are 565 symbols over 96 lanes: 85 lanes of six and 11 of five. Width 6
  // with 10 bytes gives lanes of 2, 2 and 1, width 192 with 96 bytes leaves half the lanes empty,
  // and length 0 leaves them all empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "w " << c.w << ", length " << c.len);
    Bytes payload = randomPayload(c.len, rng);
    Encoder enc = mustEncoder(c.w, payload);
    const size_t lanes = static_cast<size_t>(c.w) / 2, symbols = c.len / 2;
    std::vector<Interp> reference(lanes);
    for (size_t i = 0; i < lanes; ++i) {
      std::vector<Pt> pts;
      // Walks lane i's symbols, which lie `lanes` apart in the payload. X is the position within
      // the lane, not k: at width 6, symbols 1 and 4 are lane 1's points at X 0 and 1.
      for (size_t k = i; k < symbols; k += lanes) {
        pts.push_back({static_cast<uint16_t>(pts.size()), ReadBigEndian<uint16_t>(ByteView(payload).subspan(2 * k))});
      }
      reference[i] = NewInterp(pts);
    }
    // For 1152 bytes, index 5 is the last systematic chunk at width 192 and 36 is the first
    // redundancy chunk at width 32. Index 0 comes first, so the caches are made on a systematic
    // request and then have to serve redundancy.
    for (uint16_t index : {uint16_t{0}, uint16_t{5}, uint16_t{36}, uint16_t{37}, uint16_t{600}, uint16_t{65535}}) {
      Bytes chunk = enc.ChunkAt(index);
      ASSERT_EQ(chunk.size(), lanes * 2);
      for (size_t i = 0; i < lanes; ++i) {
        EXPECT_EQ(ReadBigEndian<uint16_t>(ByteView(chunk).subspan(2 * i)), reference[i].At(index))
            << "index " << index << ", lane " << i;
      }
    }
  }
}

TEST(Erasure, SystematicChunksAreConsecutiveSlicesOfThePayload) {
  std::mt19937_64 rng(1152);
  Bytes payload = randomPayload(1152, rng);
  for (int w : {192, 32}) {
    SCOPED_TRACE(w);
    Encoder enc = mustEncoder(w, payload);
    // 1152 bytes divide evenly into 6 chunks at width 192 and 36 at width 32, so no slice runs
    // past the payload's end.
    for (size_t j = 0; j < payload.size() / w; ++j) {
      EXPECT_EQ(enc.ChunkAt(static_cast<uint16_t>(j)),
                Bytes(payload.begin() + j * w, payload.begin() + (j + 1) * w))
          << "chunk " << j;
    }
  }
}

// 576 symbols over 96 lanes are six per lane, so five chunks must give nothing and the sixth
// everything. Indexes 3 and 0 are systematic and the others redundancy; both kinds count the same.
TEST(Erasure, KeyVectorAtWidth192DecodesFromAnySixDistinctIndexes) {
  std::mt19937_64 rng(6);
  Bytes payload = randomPayload(1152, rng);
  Encoder enc = mustEncoder(192, payload);
  Decoder dec = mustDecoder(192, 1152);
  for (uint16_t index : {7, 9, 100, 3, 65535}) {
    dec.Add(index, enc.ChunkAt(index));
    EXPECT_EQ(dec.Decoded(), std::nullopt) << "after index " << index;
  }
  dec.Add(0, enc.ChunkAt(0));
  EXPECT_EQ(dec.Decoded(), payload);
}

TEST(Erasure, ChunkCountsAtWidth32FromRedundancyOnly) {
  struct Case {
    size_t len, chunks;
  } cases[] = {{96, 3}, {160, 5}, {960, 30}, {1152, 36}};
  std::mt19937_64 rng(32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    Bytes payload = randomPayload(c.len, rng);
    Encoder enc = mustEncoder(32, payload);
    Decoder dec = mustDecoder(32, c.len);
    for (size_t k = 0; k < c.chunks; ++k) {
      EXPECT_EQ(dec.Decoded(), std::nullopt) << "with " << k << " chunks";
      // Starting at 40,000 keeps clear of the systematic range, at most 36 indexes here, and the
      // highest index used, 40,245, still fits 16 bits. Every symbol therefore has to come from
      // interpolation.
      auto index = static_cast<uint16_t>(40'000 + 7 * k);
      dec.Add(index, enc.ChunkAt(index));
    }
    EXPECT_EQ(dec.Decoded(), payload);
  }
}

// Distinct indexes drawn from the systematic range, the top of the index
// space and anywhere, in random order.
std::vector<uint16_t> randomIndexes(size_t count, size_t systematic, std::mt19937_64& rng) {
  std::set<uint16_t> chosen;
  std::vector<uint16_t> out;
  while (out.size() < count) {
    uint16_t x;
    // The first source reaches four indexes past the systematic ones, so draws fall on both sides
    // of that border. The second keeps to the top 64 indexes, where a mistake in 16-bit arithmetic
    // would show.
    switch (rng() % 3) {
      case 0:
        x = static_cast<uint16_t>(rng() % (systematic + 4));
        break;
      case 1:
        x = static_cast<uint16_t>(65535 - rng() % 64);
        break;
      default:
        x = static_cast<uint16_t>(rng());
    }
    // A repeat is dropped and drawn again, since it would add no new point. The vector keeps the
    // order of the draws, which the sorted set would lose.
    if (chosen.insert(x).second) out.push_back(x);
  }
  return out;
}

TEST(Erasure, RecoversEveryPayloadSizeFromRandomSufficientSetsAtBothWidths) {
  std::mt19937_64 rng(2026);
  std::vector<size_t> sizes = {2, 30, 34, 96, 160, 190, 194, 960, 1152};
  for (int i = 0; i < 8; ++i) sizes.push_back(2 * (1 + rng() % 700));
  for (int w : {192, 32}) {
    for (size_t len : sizes) {
      for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE(::testing::Message() << "width " << w << ", " << len << " bytes, trial " << trial);
        Bytes payload = randomPayload(len, rng);
        Encoder enc = mustEncoder(w, payload);
        Decoder dec = mustDecoder(w, len);
        size_t need = chunksNeeded(w, len);
        std::vector<uint16_t> indexes = randomIndexes(need + 3, need, rng);
        for (size_t k = 0; k < indexes.size(); ++k) {
          // Checked before the Add, so k is the number of chunks the decoder holds. 194 bytes at
          // width 32 are 97 symbols over 16 lanes; lane 0 has seven, so decoding must start at
          // exactly seven chunks.
          ASSERT_EQ(dec.Decoded().has_value(), k >= need) << "with " << k << " chunks";
          dec.Add(indexes[k], enc.ChunkAt(indexes[k]));
        }
        // Chunks beyond the needed ones must not disturb the result.
        EXPECT_EQ(dec.Decoded(), payload);
        size_t lanes = w / 2, symbols = len / 2;
        for (size_t i = 0; i < lanes; ++i) {
          // The first `symbols % lanes` lanes get one symbol more than the rest. A lane without
          // symbols has n = 0, so the bound below also demands that it stores no points.
          size_t n = symbols / lanes + (i < symbols % lanes ? 1 : 0);
          EXPECT_LE(dec.Lane(i).size(), 2 * n) << "lane " << i;
        }
      }
    }
  }
}

TEST(Erasure, DecodedLeavesTheDecoderAsItWas) {
  std::mt19937_64 rng(3);
  Bytes payload = randomPayload(160, rng);
  Encoder enc = mustEncoder(32, payload);
  Decoder dec = mustDecoder(32, 160);
  // 160 bytes at width 32 need five points per lane, so this is just enough. Only positions 2 and
  // 4 arrive directly; Decoded has to interpolate the other three and must not store them in the
  // lanes.
  for (uint16_t index : {2, 900, 901, 4, 65535}) dec.Add(index, enc.ChunkAt(index));
  const Decoder before = dec;
  EXPECT_EQ(dec.Decoded(), payload);
  EXPECT_EQ(dec, before);
  EXPECT_EQ(dec.Decoded(), payload);
}

TEST(Decoder, IgnoresAChunkOfTheWrongLength) {
  std::mt19937_64 rng(31);
  Bytes payload = randomPayload(1152, rng);
  Encoder enc = mustEncoder(32, payload);
  Decoder dec = mustDecoder(32, 1152);
  dec.Add(500, enc.ChunkAt(500));
  const Decoder before = dec;
  // Index 1 is not in the decoder yet, so a chunk taken by mistake would add points and break the
  // comparison.
  Bytes chunk = enc.ChunkAt(1);
  dec.Add(1, ByteView(chunk).first(31));
  EXPECT_EQ(dec, before) << "one byte short";
  chunk.push_back(0);
  dec.Add(1, chunk);
  EXPECT_EQ(dec, before) << "one byte long";
}

TEST(Decoder, RepeatedIndexReplacesTheEarlierValueWhereTheLaneTakesIt) {
  std::mt19937_64 rng(2);
  Bytes payload = randomPayload(1152, rng);
  Encoder enc = mustEncoder(32, payload);
  Decoder dec = mustDecoder(32, 1152);
  Bytes junk(32, 0xEE);
  // Looks through all 16 lanes for exactly one point at `x` carrying the chunk's symbol, so it
  // catches both a stale value and a second point beside it. A failed ASSERT leaves only this
  // lambda, not the test.
  auto expectOnePointAt = [&](uint16_t x, const Bytes& chunk) {
    for (size_t i = 0; i < 16; ++i) {
      const std::span<const Pt> lane = dec.Lane(i);
      auto count = std::count_if(lane.begin(), lane.end(), [&](const Pt& p) { return p.X == x; });
      ASSERT_EQ(count, 1) << "lane " << i;
      auto it = std::find_if(lane.begin(), lane.end(), [&](const Pt& p) { return p.X == x; });
      EXPECT_EQ(it->Y, ReadBigEndian<uint16_t>(ByteView(chunk).subspan(2 * i))) << "lane " << i;
    }
  };
  dec.Add(0, junk);
  dec.Add(0, enc.ChunkAt(0));
  expectOnePointAt(0, enc.ChunkAt(0));
  dec.Add(100, junk);
  dec.Add(100, enc.ChunkAt(100));
  expectOnePointAt(100, enc.ChunkAt(100));
  // These 34 chunks join indexes 0 and 100, which makes the 36 points each lane needs.
  for (uint16_t index = 1000; index < 1034; ++index) dec.Add(index, enc.ChunkAt(index));
  ASSERT_EQ(dec.Decoded(), payload);

  // Every lane is full: redundancy is no longer taken, systematic points are.
  const Decoder full = dec;
  // Index 100 is already stored with the right value. A full lane turns redundancy away even for
  // an X it holds, so junk can no longer replace it.
  dec.Add(100, junk);
  dec.Add(2000, junk);
  EXPECT_EQ(dec, full) << "redundancy into full lanes";
  // A systematic index gets into a full lane, even with junk. The right chunk must then replace
  // that junk, or the payload checked at the end would come out wrong.
  dec.Add(5, junk);
  dec.Add(5, enc.ChunkAt(5));
  expectOnePointAt(5, enc.ChunkAt(5));
  EXPECT_EQ(dec.Decoded(), payload);
}

TEST(Encoder, IndexesStartAgainAtZeroAfter65536Chunks) {
  Bytes payload = {1, 2, 3, 4, 5, 6, 7, 8};  // two lanes of two symbols
  Encoder enc = mustEncoder(4, payload);
  Chunk first = enc.Next();
  EXPECT_EQ(first, (Chunk{0, {1, 2, 3, 4}}));
  for (uint32_t i = 1; i < 65536; ++i) {
    Chunk c = enc.Next();
    ASSERT_EQ(c.index, i);
  }
  EXPECT_EQ(enc.Next(), first);
  // Only the chunk's index wraps. The counter runs on, so after 65,537 chunks it stands at 65537
  // although the last chunk had index 0.
  EXPECT_EQ(enc.Idx(), 65537u);
}

TEST(Encoder, CloneResumesWithTheSameChunksAndMovesOnAlone) {
  std::mt19937_64 rng(8);
  Bytes payload = randomPayload(960, rng);
  Encoder enc = mustEncoder(32, payload);
  for (int i = 0; i < 40; ++i) enc.Next();  // past the systematic chunks, caches built
  Encoder copy = enc.Clone();
  EXPECT_EQ(copy.Idx(), 40u);
  EXPECT_EQ(copy.W(), 32);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(copy.Next(), enc.Next());
  copy.Next();
  EXPECT_EQ(enc.Idx(), 45u);
  EXPECT_EQ(copy.Idx(), 46u);
}

// Handing caches over is invisible in the chunks: both encoders keep giving
// what a fresh one gives, and an encoder of another payload takes nothing.
TEST(Encoder, TakenCachesGiveTheSameChunks) {
  std::mt19937_64 rng(10);
  Bytes payload = randomPayload(1152, rng);
  Bytes other = randomPayload(1152, rng);
  Encoder fresh = mustEncoder(32, payload);
  Encoder enc = mustEncoder(32, payload);
  enc.ChunkAt(500);  // builds the caches
  // The copy then takes over caches from an encoder that stays in use, so the loop checks both of
  // them against one that never shared anything.
  Encoder copy = enc.Clone();
  copy.TakeCaches(enc);
  // Width and length match the donor's, so only the payload bytes tell the two apart. Caches
  // accepted here would give the other payload's redundancy.
  Encoder stranger = mustEncoder(32, other);
  stranger.TakeCaches(copy);
  for (uint16_t i : {uint16_t{3}, uint16_t{36}, uint16_t{501}, uint16_t{65535}}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(copy.ChunkAt(i), fresh.ChunkAt(i));
    EXPECT_EQ(enc.ChunkAt(i), fresh.ChunkAt(i));
    EXPECT_EQ(stranger.ChunkAt(i), mustEncoder(32, other).ChunkAt(i));
  }
}

TEST(Decoder, CloneIsIndependent) {
  std::mt19937_64 rng(9);
  Bytes payload = randomPayload(96, rng);
  Encoder enc = mustEncoder(32, payload);
  Decoder dec = mustDecoder(32, 96);
  // 96 bytes at width 32 need three chunks. The copy gets the two missing ones, so it decodes
  // while the source must still hold its single point per lane.
  dec.Add(70, enc.ChunkAt(70));
  Decoder copy = dec.Clone();
  copy.Add(71, enc.ChunkAt(71));
  copy.Add(72, enc.ChunkAt(72));
  EXPECT_EQ(copy.Decoded(), payload);
  EXPECT_EQ(dec.Decoded(), std::nullopt);
  EXPECT_EQ(lanePoints(dec, 0), (std::vector<Pt>{{70, ReadBigEndian<uint16_t>(enc.ChunkAt(70))}}));
}

TEST(Erasure, WidthsAndLengthsTheCodeRefuses) {
  // Widths must be even and from 2 to 192, lengths even and at most 1152. Length 0 is where the
  // two sides differ: an encoder takes it, a decoder does not.
  struct Case {
    const char* name;
    int w;
    size_t len;
    bool encoderOK, decoderOK;
  } cases[] = {
      {"width 31", 31, 96, false, false},
      {"width 0", 0, 96, false, false},
      {"negative width", -2, 96, false, false},
      {"odd length", 32, 95, false, false},
      {"widest", 192, 96, true, true},
      {"width 194", 194, 96, false, false},
      {"width 2,147,483,646", 2'147'483'646, 96, false, false},
      {"longest payload", 32, 1152, true, true},
      {"two bytes beyond the longest", 32, 1154, false, false},
      {"longest payload at width 2", 2, 1152, true, true},
      {"what width 2's lane indexes could carry", 2, 65'536, false, false},
      {"empty payload", 32, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes payload(c.len, 0x5A);
    Result<Encoder> enc = NewEncoder(c.w, payload);
    EXPECT_EQ(enc.has_value(), c.encoderOK);
    if (!enc) {
      EXPECT_TRUE(enc.error().Is(ErrCodeLength()));
    }
    Result<Decoder> dec = NewDecoder(c.w, c.len);
    EXPECT_EQ(dec.has_value(), c.decoderOK);
    if (!dec) {
      EXPECT_TRUE(dec.error().Is(ErrCodeLength()));
    }
  }
  // The text is pinned word for word, so rewording the error means changing this line too.
  EXPECT_EQ(ErrCodeLength().Message(), "spqr: неверная длина для кода");
}

// With no symbols, each of the four lanes is the zero polynomial, and the chunk still has its full
// 8 bytes.
TEST(Encoder, EmptyPayloadGivesZeroChunks) {
  Encoder enc = mustEncoder(8, {});
  EXPECT_EQ(enc.ChunkAt(0), Bytes(8, 0));
  EXPECT_EQ(enc.ChunkAt(9), Bytes(8, 0));
}

}  // namespace
}  // namespace zelvo::core::spqr
