/*
 * Pins the stored JSON form of the erasure code's encoder and decoder, and what reading it back
 * accepts. An encoder is kept as width, index and payload; a decoder as width, symbol count and
 * one Base64 string of points per lane. Good state is written, read back and compared with the
 * live object, so a loss shows in the chunks or the rebuilt payload. State beyond the code's
 * limits must give ErrCodeLength, and a target that already held something must come through the
 * refusal unchanged. Values of the wrong shape must give a different error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "base/atomic_file.h"
#include "base/json.h"
#include "core/spqr/erasure.h"
#include "core/spqr/errors.h"
#include "core/spqr/erasure_helpers.h"

namespace zelvo::core::spqr {
namespace {

using testing::lanePoints;
using testing::randomPayload;

// `len` counts raw bytes, not Base64 characters, so a caller can sit exactly on the 1152-byte
// payload limit or two bytes past it.
std::string base64Zeros(size_t len) { return Base64(Bytes(len, 0)); }

// `n` lanes without points, as a decoder's "p" list holds them.
std::string emptyLanes(size_t n) {
  std::string s;
  // The comma goes before each item but the first, so n = 2 gives `"",""` and n = 0 gives nothing;
  // the caller supplies the brackets.
  for (size_t i = 0; i < n; ++i) s += i == 0 ? "\"\"" : ",\"\"";
  return s;
}

TEST(EncoderJson, WritesWidthIndexAndPayloadInThatOrder) {
  Result<Encoder> enc = NewEncoder(4, Bytes{1, 2, 3, 4});
  ASSERT_TRUE(enc);
  // Two chunks move the index from 0 to 2, so "i" names the next chunk to give, not the last one
  // given.
  enc->Next();
  enc->Next();
  EXPECT_EQ(json::Encode(*enc), R"({"w":4,"i":2,"m":"AQIDBA=="})");
}

TEST(EncoderJson, ReadBackResumesWithTheSameChunks) {
  std::mt19937_64 rng(1);
  Bytes payload = randomPayload(1152, rng);
  Result<Encoder> enc = NewEncoder(32, payload);
  ASSERT_TRUE(enc);
  // 1152 bytes at width 32 make 36 systematic chunks, so after 40 the encoder is already giving
  // redundancy. The JSON carries no caches, so the encoder read back has to give the same
  // redundancy from the payload alone.
  for (int i = 0; i < 40; ++i) enc->Next();

  Result<Encoder> back = json::Decode<Encoder>(json::Encode(*enc));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->W(), 32);
  EXPECT_EQ(back->Idx(), 40u);
  EXPECT_TRUE(std::ranges::equal(back->Msg(), payload));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(back->Next(), enc->Next());
  EXPECT_EQ(json::Encode(*back), json::Encode(*enc));
}

TEST(EncoderJson, StoredIndexWrapsLikeALiveOne) {
  Bytes payload = {1, 2, 3, 4, 5, 6, 7, 8};
  Result<Encoder> fresh = NewEncoder(4, payload);
  ASSERT_TRUE(fresh);
  // The stored counter has 32 bits and the chunk index is its low 16. So 65536 gives chunk 0 and
  // moves on to 65537, while 4294967295 gives chunk 65535 and the counter itself wraps to 0.
  struct Case {
    const char* idx;
    uint16_t index;
    uint32_t after;
  } cases[] = {{"65535", 65535, 65536}, {"65536", 0, 65537}, {"4294967295", 65535, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idx);
    Result<Encoder> enc = json::Decode<Encoder>(std::string(R"({"w":4,"i":)") + c.idx + R"(,"m":"AQIDBAUGBwg="})");
    ASSERT_TRUE(enc) << enc.error().Message();
    EXPECT_EQ(enc->Next(), (Chunk{c.index, fresh->ChunkAt(c.index)}));
    EXPECT_EQ(enc->Idx(), c.after);
  }
}

TEST(EncoderJson, RefusesWhatTheCodeCannotCarry) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"width 31", R"({"w":31,"i":0,"m":"AQIDBA=="})"},
      {"width 0", R"({"w":0,"i":0,"m":"AQIDBA=="})"},
      {"negative width", R"({"w":-2,"i":0,"m":"AQIDBA=="})"},
      {"width beyond int", R"({"w":4294967296,"i":0,"m":"AQIDBA=="})"},
      {"width 194", R"({"w":194,"i":0,"m":"AQIDBA=="})"},
      {"no width", R"({"i":0,"m":"AQIDBA=="})"},
      {"odd payload", R"({"w":4,"i":0,"m":"AQID"})"},
      {"payload two bytes too long", R"({"w":2,"i":0,"m":")" + base64Zeros(1154) + R"("})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text has to parse, so that the refusal below comes from reading the values and not from
    // the JSON syntax.
    Result<json::Value> doc = json::Parse(c.text);
    ASSERT_TRUE(doc);
    // The target differs from every case and has moved to index 1, so a read that stored even one
    // field before failing would show in its JSON.
    Result<Encoder> target = NewEncoder(2, Bytes{9, 9});
    ASSERT_TRUE(target);
    target->Next();
    Status s = json::ReadValue(*doc, *target);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(ErrCodeLength())) << s.error().Message();
    EXPECT_EQ(json::Encode(*target), R"({"w":2,"i":1,"m":"CQk="})") << "target untouched";
  }
  // These sit on the accepted side of the same limits: 1152 bytes against the refused 1154, and
  // width 192 against 194.
  Result<Encoder> longest = json::Decode<Encoder>(R"({"w":2,"i":0,"m":")" + base64Zeros(1152) + R"("})");
  EXPECT_TRUE(longest) << "the longest payload is accepted";
  Result<Encoder> widest = json::Decode<Encoder>(R"({"w":192,"i":0,"m":"AQIDBA=="})");
  EXPECT_TRUE(widest) << "the widest chunk is accepted";
}

// Width 4, 6 bytes: lane 0 holds symbols 0x0102 and 0x0506, lane 1 holds 0x0304.
TEST(DecoderJson, WritesEachLaneAsItsPointsInBase64) {
  Result<Decoder> dec = NewDecoder(4, 6);
  ASSERT_TRUE(dec);
  // "n" counts 16-bit symbols, not bytes: 6 bytes are 3 symbols. A lane without points is still
  // written, as an empty string, so the list keeps one entry per lane.
  EXPECT_EQ(json::Encode(*dec), R"({"w":4,"n":3,"p":["",""]})");
  Result<Decoder> empty = json::Decode<Decoder>(json::Encode(*dec));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, *dec) << "read back before any chunk";
  // Chunk 1 is systematic for lane 0 and redundancy for lane 1's constant.
  dec->Add(1, Bytes{5, 6, 3, 4});
  // A point is four bytes, X then Y, both big-endian: AAEFBg== is 00 01 05 06, so X 1 and Y
  // 0x0506.
  EXPECT_EQ(json::Encode(*dec), R"({"w":4,"n":3,"p":["AAEFBg==","AAEDBA=="]})");
  dec->Add(0, Bytes{1, 2, 3, 4});
  EXPECT_EQ(dec->Decoded(), (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(DecoderJson, ReadBackHoldsTheSamePointsAndRebuildsTheSamePayload) {
  std::mt19937_64 rng(4);
  Bytes payload = randomPayload(1152, rng);
  Result<Encoder> enc = NewEncoder(32, payload);
  Result<Decoder> dec = NewDecoder(32, 1152);
  ASSERT_TRUE(enc && dec);
  // Six chunks, out of order and mixing systematic with redundancy indexes, leave the decoder 30
  // short of the 36 it needs.
  for (uint16_t index : {65535, 3, 70, 0, 12, 900}) dec->Add(index, enc->ChunkAt(index));

  std::string text = json::Encode(*dec);
  Result<Decoder> back = json::Decode<Decoder>(text);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->W(), 32);
  EXPECT_EQ(back->Need(), 576u);
  EXPECT_EQ(*back, *dec);
  EXPECT_EQ(json::Encode(*back), text);

  // Thirty more chunks bring each lane to exactly 36 points. The payload can only come back if the
  // six points stored before the round trip survived it.
  for (uint16_t index = 2000; index < 2030; ++index) back->Add(index, enc->ChunkAt(index));
  EXPECT_EQ(back->Decoded(), payload);
  Result<Decoder> again = json::Decode<Decoder>(json::Encode(*back));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Decoded(), payload);
}

TEST(DecoderJson, ReadingSortsPointsAndLetsALaterRepeatWin) {
  // Lane 0 (two symbols, so up to four points): X 9, 2, 9 again; lane 1 empty.
  Bytes lane0 = {0, 9, 0, 1, 0, 2, 0, 2, 0, 9, 0, 3};
  Result<Decoder> dec =
      json::Decode<Decoder>(R"({"w":4,"n":3,"p":[")" + Base64(lane0) + R"(",""]})");
  ASSERT_TRUE(dec) << dec.error().Message();
  // The stored points are (9,1), (2,2), (9,3). Sorting puts X 2 first, and the second 9 replaces
  // the first, which leaves Y 3.
  EXPECT_EQ(lanePoints(*dec, 0), (std::vector<Pt>{{2, 2}, {9, 3}}));
  EXPECT_TRUE(dec->Lane(1).empty());
}

// The direct reading (from the text) and the tree reading (through a parsed
// value, which gives the errors) take a stored decoder to the same lanes.
TEST(DecoderJson, BothReadingsGiveTheSameLanes) {
  // Lane 0 (two symbols): X 9, 2, 9 again; lane 1 (one symbol): X 1 and 4.
  const std::string unsorted = Base64(Bytes{0, 9, 0, 1, 0, 2, 0, 2, 0, 9, 0, 3});
  // These are the points (1,7) and (4,8), and two is the most that lane 1 with its single symbol
  // may hold.
  const std::string sorted = Base64(Bytes{0, 1, 0, 7, 0, 4, 0, 8});
  // A null lane must read as an empty one. With "p" ahead of "w" and "n", the lane count and the
  // point limits are not yet known when the lanes arrive.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty lanes", R"({"w":4,"n":3,"p":["",""]})"},
      {"empty lanes with spaces", R"({"w":4,"n":3,"p":[ "" , "" ]})"},
      {"null lanes", R"({"w":4,"n":3,"p":[null,""]})"},
      {"lanes in order", R"({"w":4,"n":3,"p":["",")" + sorted + R"("]})"},
      {"a lane out of order with a repeat", R"({"w":4,"n":3,"p":[")" + unsorted + R"(",")" + sorted + R"("]})"},
      {"lanes before the width", R"({"p":[")" + unsorted + R"(",""],"n":3,"w":4})"},
      {"the widest decoder", R"({"w":192,"n":576,"p":[)" + emptyLanes(96) + "]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder direct;
    ASSERT_TRUE(json::ReadDirect(c.text, direct));
    Result<json::Value> doc = json::Parse(c.text);
    ASSERT_TRUE(doc);
    Decoder tree;
    ASSERT_TRUE(json::ReadValue(*doc, tree));
    EXPECT_EQ(direct, tree);
  }
}

TEST(DecoderJson, RefusesStateThatBreaksTheLimits) {
  // Each case breaks a limit while the text stays valid JSON. Six bytes are not a whole number of
  // four-byte points, n 577 would mean 1154 bytes, and width 194 comes with its matching 97 lanes
  // so that the lane count is not what refuses it.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"lane text of 6 bytes", R"({"w":4,"n":3,"p":["AQIDBAUG",""]})"},
      {"n 0", R"({"w":4,"n":0,"p":["",""]})"},
      {"negative n", R"({"w":4,"n":-3,"p":["",""]})"},
      {"n above the longest payload", R"({"w":2,"n":577,"p":[""]})"},
      {"width 194 with its 97 lanes", R"({"w":194,"n":3,"p":[)" + emptyLanes(97) + "]}"},
      {"one lane too many", R"({"w":4,"n":3,"p":["","",""]})"},
      {"one lane too few", R"({"w":4,"n":3,"p":[""]})"},
      {"no lanes", R"({"w":4,"n":3})"},
      {"width 3", R"({"w":3,"n":3,"p":[""]})"},
      {"width 0", R"({"w":0,"n":3,"p":[]})"},
      {"width beyond int", R"({"w":4294967296,"n":3,"p":[""]})"},
      // Lane 1 holds one symbol, so two points at most.
      {"three points in a one-symbol lane", R"({"w":4,"n":3,"p":["","AAEAAQACAAIAAwAD"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<json::Value> doc = json::Parse(c.text);
    ASSERT_TRUE(doc);
    Result<Decoder> target = NewDecoder(2, 2);
    ASSERT_TRUE(target);
    // One point at X 7 gives the target state of its own to lose: AAcBAg== is X 7, Y 0x0102.
    target->Add(7, Bytes{1, 2});
    Status s = json::ReadValue(*doc, *target);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(ErrCodeLength())) << s.error().Message();
    EXPECT_EQ(json::Encode(*target), R"({"w":2,"n":1,"p":["AAcBAg=="]})") << "target untouched";
    // The direct reading, the first an open tries, refuses it by itself.
    EXPECT_FALSE(json::ReadDirect(c.text, *target));
    EXPECT_EQ(json::Encode(*target), R"({"w":2,"n":1,"p":["AAcBAg=="]})") << "target untouched";
  }
  Result<Decoder> two = json::Decode<Decoder>(R"({"w":4,"n":3,"p":["","AAEAAQACAAI="]})");
  EXPECT_TRUE(two) << "two points in a one-symbol lane are allowed";
  Result<Decoder> longest = json::Decode<Decoder>(R"({"w":2,"n":576,"p":[""]})");
  EXPECT_TRUE(longest) << "the longest payload is accepted";
}

// Stored states the code could once be asked to take: an encoder whose
// lanes would fill 25 GB, a decoder as wide, and a decoder whose single
// lane holds 32,768 redundancy points, half a minute of interpolation.
TEST(ErasureJson, StatesBeyondTheRatchetsLimitsAreRefused) {
  struct Case {
    const char* file;
    bool encoder;
  } cases[] = {
      {"tests/data/erasure-encoder-width-2147483646.json", true},
      {"tests/data/erasure-decoder-width-2147483646.json", false},
      {"tests/data/erasure-decoder-32768-points.json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The paths are relative, so the test has to run from the directory that holds tests/data.
    Result<Bytes> text = ReadFile(c.file);
    ASSERT_TRUE(text) << text.error().Message();
    Result<json::Value> doc = json::Parse(AsString(*text));
    ASSERT_TRUE(doc) << doc.error().Message();
    Encoder enc;
    Decoder dec;
    Status s = c.encoder ? json::ReadValue(*doc, enc) : json::ReadValue(*doc, dec);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(ErrCodeLength())) << s.error().Message();
  }
}

// A width given as a string, lanes that are not a list, text that is not Base64 and a top-level
// array are errors of form. They must not be reported as ErrCodeLength, which stands for
// well-formed values outside the limits.
TEST(DecoderJson, MalformedValuesGiveTheCodecsErrors) {
  const char* cases[] = {
      R"({"w":"4","n":3,"p":["",""]})",
      R"({"w":4,"n":3,"p":"AAEFBg=="})",
      R"({"w":4,"n":3,"p":["not base64!",""]})",
      R"([4,3])",
  };
  for (const char* text : cases) {
    Result<Decoder> dec = json::Decode<Decoder>(text);
    ASSERT_FALSE(dec) << text;
    EXPECT_FALSE(dec.error().Is(ErrCodeLength())) << text;
  }
}

}  // namespace
}  // namespace zelvo::core::spqr
