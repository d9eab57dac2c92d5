/*
 * Pins the wire form of the ratchet's messages: varints in their shortest form, then whole
 * messages encoded and parsed back at a given chunk width. Lengths are checked as well as values,
 * because the size of a message follows from how many varint bytes its numbers take.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/spqr/errors.h"
#include "core/spqr/message.h"

namespace zelvo::core::spqr {
namespace {

TEST(Varint, FewestBytesLowBitsFirst) {
  // 300 splits into the low seven bits 0x2C, sent as 0xAC with the top bit saying more follows,
  // and then 0x02.
  struct Case {
    uint64_t v;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {65535, {0xFF, 0xFF, 0x03}},
      {uint64_t{1} << 63, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
      {std::numeric_limits<uint64_t>::max(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    Bytes out;
    AppendVarint(out, c.v);
    EXPECT_EQ(out, c.bytes);
    // The extra byte shows that reading stops at the first byte without the top bit and reports
    // only the varint's own length.
    Bytes withTail = c.bytes;
    withTail.push_back(0x55);
    std::optional<Varint> back = ReadVarint(withTail);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value, c.v);
    EXPECT_EQ(back->length, c.bytes.size());
  }
}

TEST(Varint, RefusesLongFormsOverflowAndTruncation) {
  // Nine bytes carry 63 bits, so a tenth may only be 1: 2 would set bit 64, and 0 would add
  // nothing.
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"1 in two bytes", {0x81, 0x00}},
      {"0 in two bytes", {0x80, 0x00}},
      {"runs out", {0x80, 0x80}},
      {"bit 64 set", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}},
      {"eleven bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x00}},
      {"tenth byte zero", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ReadVarint(c.bytes));
  }
}

TEST(Message, EveryTypeRoundTripsAtItsWidth) {
  for (int w : {32, 192}) {
    Bytes chunk(static_cast<size_t>(w));
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 7 + 1);
    for (uint8_t t = 0; t <= 6; ++t) {
      SCOPED_TRACE(::testing::Message() << "w " << w << " type " << int(t));
      auto type = static_cast<MsgType>(t);
      // 1234567 and 40000 each take three varint bytes, the two 3s in the length below.
      Message m{1234567, type, HasChunk(type) ? uint16_t{40000} : uint16_t{0}, HasChunk(type) ? chunk : Bytes{}};
      Bytes b = encode(m);
      EXPECT_EQ(b.size(), HasChunk(type) ? 1 + 3 + 2 + 3 + static_cast<size_t>(w) : 1 + 3 + 2);
      Result<Message> back = parseMsg(b, w);
      ASSERT_TRUE(back) << back.error().Message();
      EXPECT_EQ(*back, m);
    }
  }
}

TEST(Message, LongestAtWidth192Is208Bytes) {
  // The largest epoch takes ten varint bytes and index 65535 three: 1 + 10 + 2 + 3 + 192 = 208.
  Message m{std::numeric_limits<uint64_t>::max(), MsgType::kCt2, 65535, Bytes(192, 9)};
  Bytes b = encode(m);
  EXPECT_EQ(b.size(), 208u);
  EXPECT_EQ(parseMsg(b, 192), m);
  EXPECT_EQ(encode(Message{127, MsgType::kCt1Ack, 0, {}}), (Bytes{1, 127, 0, 4}));
}

TEST(Message, AChunkOfAnotherWidthIsRefused) {
  Bytes b = encode(Message{1, MsgType::kEk, 3, Bytes(32, 1)});
  // The same bytes pass at width 32, so the refusal at 192 comes from the width the caller gives.
  EXPECT_TRUE(parseMsg(b, 32));
  Result<Message> other = parseMsg(b, 192);
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().Is(ErrCorruptMessage()));
}

}  // namespace
}  // namespace zelvo::core::spqr
