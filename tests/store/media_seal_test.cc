/*
 * Checks how recordings and photos are sealed into blobs of whole 262,144-byte units, and what the
 * opening side refuses. Size tables seal and reopen content on both sides of a unit's edge.
 * Refusal tables then damage a good blob, or use Forged and ForgedPhoto to seal a bad plaintext
 * correctly, so that decryption succeeds and the check of the length field or padding is what gets
 * tested. The two formats differ in layout and in how they treat padding.
 */
#include "store/media_seal.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "crypto/aead.h"
#include "store/stream_fixtures.h"
#include "store/stream_seal.h"

namespace zelvo::store {
namespace {

constexpr size_t kUnit = 262'144;
// Each unit of a recording's blob carries its own 16-byte tag, which leaves 262,128 bytes of
// plaintext.
constexpr size_t kPiece = kUnit - 16;
const Bytes kMediaKey(32, 0x66);

TEST(Media, BlobSizes) {
  // Four bytes of length field come before the recording, so one unit holds 262,128 - 4 = 262,124
  // bytes and the next byte opens a second unit.
  struct Case {
    size_t recording;
    size_t blob;
  } cases[] = {
      {1, kUnit},
      {262'124, kUnit},
      {262'125, 2 * kUnit},
      {kMaxRecording, 64 * kUnit},  // 16,776,188 bytes fill 16 MiB exactly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.recording) + " bytes");
    Bytes recording = Pattern(c.recording, c.recording);
    Result<Bytes> blob = SealMedia(kMediaKey, recording);
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->size(), c.blob);
    Result<Bytes> opened = OpenMedia(kMediaKey, *blob);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, recording);
  }
  ExpectError(SealMedia(kMediaKey, {}), core::ErrMediaSize(), "empty recording");
  ExpectError(SealMedia(kMediaKey, Bytes(kMaxRecording + 1)), core::ErrMediaSize(), "one byte too many");
}

// Blobs that a sealer of ours never makes, built with the same one-shot
// sealing so that they open and only the padded plaintext is wrong.
Bytes Forged(ByteView padded) { return StreamSeal(kMediaKey, AsBytes("zelvo-media-v1"), padded, kPiece).value(); }

// The length field is big-endian and is written as given, even when it disagrees with `content`.
// Bytes after the content stay zero, as valid padding must. `content` plus 4 must fit into
// `pieces` * kPiece.
Bytes Padded(uint32_t length_field, size_t content, size_t pieces) {
  Bytes p(pieces * kPiece);
  p[0] = length_field >> 24, p[1] = length_field >> 16, p[2] = length_field >> 8, p[3] = length_field;
  for (size_t i = 0; i < content; ++i) p[4 + i] = static_cast<uint8_t>(i + 1);
  return p;
}

TEST(Media, OpenRefusals) {
  Bytes blob = SealMedia(kMediaKey, Pattern(600'000)).value();  // three units
  ASSERT_EQ(blob.size(), 3 * kUnit);
  // The first two units change places while the last stays last, so the size and the final unit
  // give nothing away.
  Bytes reordered = Concat(ByteView(blob).subspan(kUnit, kUnit), ByteView(blob).first(kUnit), ByteView(blob).subspan(2 * kUnit));
  Bytes flipped = blob;
  flipped[kUnit + 5] ^= 1;
  Bytes nonzero_padding = Padded(10, 10, 1);
  nonzero_padding.back() = 1;
  Bytes other_key = kMediaKey;
  other_key[0] ^= 1;
  // A length of kPiece - 3 is one more than the kPiece - 4 bytes that follow the field in a single
  // piece; the largest one that fits is opened after the loop.
  struct Case {
    const char* name;
    Bytes key;
    Bytes blob;
  } cases[] = {
      {"262,143 bytes", kMediaKey, Bytes(kUnit - 1)},
      {"16 MiB and one unit", kMediaKey, Bytes(64 * kUnit + kUnit)},
      {"empty", kMediaKey, {}},
      {"key of 31 bytes", Bytes(31), blob},
      {"other key", other_key, blob},
      {"chunks reordered", kMediaKey, reordered},
      {"last chunk dropped", kMediaKey, Bytes(blob.begin(), blob.begin() + 2 * kUnit)},
      {"byte flipped", kMediaKey, flipped},
      {"length field 0", kMediaKey, Forged(Padded(0, 0, 1))},
      {"length beyond the plaintext", kMediaKey, Forged(Padded(kPiece - 3, kPiece - 4, 1))},
      {"padding not zero", kMediaKey, Forged(nonzero_padding)},
  };
  for (const Case& c : cases) ExpectError(OpenMedia(c.key, c.blob), core::ErrDecrypt(), c.name);

  // The largest length field that fits opens.
  Result<Bytes> full = OpenMedia(kMediaKey, Forged(Padded(kPiece - 4, kPiece - 4, 1)));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), kPiece - 4);
}

TEST(Photo, BlobSizes) {
  // A photo is sealed in one go, with one 12-byte nonce and one 16-byte tag for the whole blob.
  // With the length field that is 32 bytes of overhead, so 262,112 bytes fit one unit and three
  // full units of picture need a fourth. Unlike a recording, a picture may be empty.
  struct Case {
    size_t picture;
    size_t blob;
  } cases[] = {{0, kUnit}, {1, kUnit}, {262'112, kUnit}, {262'113, 2 * kUnit}, {3 * kUnit, 4 * kUnit}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.picture) + " bytes");
    Bytes picture = Pattern(c.picture, 7);
    Bytes blob = SealPhoto(kMediaKey, picture);
    EXPECT_EQ(blob.size(), c.blob);
    Result<Bytes> opened = OpenPhoto(kMediaKey, blob);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, picture);
  }
  // A fresh nonce each time.
  EXPECT_NE(SealPhoto(kMediaKey, ToBytes("same")), SealPhoto(kMediaKey, ToBytes("same")));
}

// A photo blob with a chosen plaintext, sealed as SealPhoto seals.
Bytes ForgedPhoto(ByteView plain) {
  Bytes nonce(12, 9);
  return Concat(nonce, crypto::Seal(kMediaKey, nonce, plain, AsBytes("zelvo-photo-v1")));
}

TEST(Photo, OpenRefusalsAndUncheckedPadding) {
  Bytes blob = SealPhoto(kMediaKey, Pattern(1000));
  Bytes flipped = blob;
  flipped[500] ^= 1;
  Bytes nonce_flipped = blob;
  nonce_flipped[0] ^= 1;
  Bytes too_long(kUnit - 28);
  too_long[1] = 0x04;  // length field 262,144 > 262,112 bytes of plaintext after it
  struct Case {
    const char* name;
    Bytes key;
    Bytes blob;
  } cases[] = {
      {"not a whole unit", kMediaKey, Bytes(blob.begin(), blob.end() - 1)},
      {"empty", kMediaKey, {}},
      {"one unit and a byte", kMediaKey, Concat(blob, Bytes{0})},
      {"key of 33 bytes", Bytes(33), blob},
      {"byte flipped", kMediaKey, flipped},
      {"nonce changed", kMediaKey, nonce_flipped},
      {"length field beyond the plaintext", kMediaKey, ForgedPhoto(too_long)},
  };
  for (const Case& c : cases) ExpectError(OpenPhoto(c.key, c.blob), core::ErrDecrypt(), c.name);

  Bytes padded(kUnit - 28, 0xEE);  // padding is not examined
  // Length 2 takes the first two 0xEE bytes as the picture. The rest is non-zero padding, which
  // OpenMedia would refuse.
  padded[0] = padded[1] = padded[2] = 0, padded[3] = 2;
  Result<Bytes> opened = OpenPhoto(kMediaKey, ForgedPhoto(padded));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, (Bytes{0xEE, 0xEE}));
}

}  // namespace
}  // namespace zelvo::store
