/*
 * Exercises chunked sealing from three sides: output lengths with a round trip, the nonce of each
 * chunk, and the inputs that must be refused. The tests share one fixed key and one
 * associated-data string, so most refusal cases change a single thing against a sealing that would
 * open. Opening chunks with the bare cipher pins the stored format itself, which a round trip
 * through StreamSeal and StreamOpen alone would not.
 */
#include "store/stream_seal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/errors.h"
#include "crypto/aead.h"
#include "store/stream_fixtures.h"

namespace zelvo::store {
namespace {

const Bytes kSealKey(32, 0x17);
const Bytes kSealAad = ToBytes("seal-test");

// The index fills only the lowest byte of the eight-byte counter, at offset 10, so this helper
// reaches chunks 0 to 255.
Bytes NonceOf(uint8_t index, bool last) { return Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, index, uint8_t(last ? 1 : 0)}; }

TEST(StreamSeal, SizesAndRoundTrips) {
  // The sealed size is the plaintext plus 16 bytes per chunk: 21 bytes in chunks of 10 make three
  // chunks, 21 + 3 * 16 = 69. The largest int64_t is a case because adding 16 to it would
  // overflow.
  struct Case {
    size_t plain;
    int64_t chunk;
    size_t sealed;
  } cases[] = {
      {0, 10, 16},        // an empty plaintext is one empty chunk
      {1, 10, 17},        {10, 10, 26},  // exactly one chunk: no empty second one
      {11, 10, 43},       {20, 10, 52},  // exactly 2c: two chunks, no empty third
      {21, 10, 69},       {1000, 1, 17000},
      {5, std::numeric_limits<int64_t>::max(), 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.plain) + " bytes in chunks of " + std::to_string(c.chunk));
    Bytes plain = Pattern(c.plain);
    Result<Bytes> sealed = StreamSeal(kSealKey, kSealAad, plain, c.chunk);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), c.sealed);
    Result<Bytes> opened = StreamOpen(kSealKey, kSealAad, *sealed, c.chunk);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plain);
  }
}

// Checked with the bare cipher: chunk i's nonce is three zero bytes, i in
// eight big-endian bytes and the last-chunk flag.
TEST(StreamSeal, NonceLayout) {
  Bytes plain = Pattern(20);
  Bytes sealed = StreamSeal(kSealKey, kSealAad, plain, 10).value();
  // Each full chunk takes 10 + 16 = 26 bytes, so the second one starts at offset 26.
  ByteView first = ByteView(sealed).first(26), second = ByteView(sealed).subspan(26);
  // A failed open becomes an empty value, which differs from the ten expected bytes and so fails
  // the comparison.
  EXPECT_EQ(crypto::Open(kSealKey, NonceOf(0, false), first, kSealAad).value_or(Bytes{}),
            Bytes(plain.begin(), plain.begin() + 10));
  EXPECT_EQ(crypto::Open(kSealKey, NonceOf(1, true), second, kSealAad).value_or(Bytes{}),
            Bytes(plain.begin() + 10, plain.end()));
}

TEST(StreamSeal, Refusals) {
  for (int64_t chunk : {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min()}) {
    ExpectError(StreamSeal(kSealKey, kSealAad, Bytes(5), chunk), core::ErrChunk(),
                "seal, chunk " + std::to_string(chunk));
    // Zero bytes are no valid sealing, so getting ErrChunk and not ErrDecrypt requires the chunk
    // size to be checked first.
    ExpectError(StreamOpen(kSealKey, kSealAad, Bytes(21), chunk), core::ErrChunk(),
                "open, chunk " + std::to_string(chunk));
  }
  Bytes sealed = StreamSeal(kSealKey, kSealAad, Pattern(35), 10).value();  // chunks of 26, 26, 26 and 21 bytes
  // Both swapped chunks are full and not last, so only the index in their nonces gives the swap
  // away.
  Bytes swapped = Concat(ByteView(sealed).subspan(26, 26), ByteView(sealed).first(26), ByteView(sealed).subspan(52));
  Bytes flipped = sealed;
  // Offset 60 lies in the third chunk, which covers bytes 52 to 77.
  flipped[60] ^= 1;
  Bytes other_key = kSealKey;
  other_key[5] ^= 1;
  // With the last chunk dropped, 78 bytes remain, three whole chunks; the third was sealed without
  // the last-chunk flag, so it must not open as the end.
  struct Case {
    const char* name;
    Bytes key;
    Bytes sealed;
    Bytes aad;
  } cases[] = {
      {"empty input", kSealKey, {}, kSealAad},
      {"15 bytes", kSealKey, Bytes(15), kSealAad},
      {"last chunk under 16 bytes", kSealKey, Concat(ByteView(sealed).first(78), Bytes(5)), kSealAad},
      {"last chunk dropped", kSealKey, Bytes(sealed.begin(), sealed.begin() + 78), kSealAad},
      {"chunks swapped", kSealKey, swapped, kSealAad},
      {"byte flipped", kSealKey, flipped, kSealAad},
      {"byte appended", kSealKey, Concat(sealed, Bytes{0}), kSealAad},
      {"other key", other_key, sealed, kSealAad},
      {"other associated data", kSealKey, sealed, ToBytes("other")},
  };
  for (const Case& c : cases) ExpectError(StreamOpen(c.key, c.aad, c.sealed, 10), core::ErrDecrypt(), c.name);
  ExpectError(StreamOpen(kSealKey, kSealAad, sealed, 11), core::ErrDecrypt(), "other chunk size");
}

}  // namespace
}  // namespace zelvo::store
