/*
 * Checks thumbnails from encoded input to encoded output, and with them the decoders, size readers
 * and scaler they depend on. Results are verified by reading the thumbnail's JPEG back, not just
 * by the fields returned. The budget tests use tiny files whose headers claim huge sizes: a
 * refusal must come from the header, before any pixels are decoded. The last tests cover errors
 * handed on from the image libraries and four-colour JPEGs.
 */
#include "pic/thumb.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <string>
#include <vector>

#include "pic/blur.h"
#include "pic/codec.h"
#include "pic/errors.h"
#include "pic_fixtures.h"

namespace zelvo::pic {
namespace {

using namespace testing;

TEST(Thumb, FitsTheBoxWithoutEnlarging) {
  struct Case {
    std::string name;
    Bytes input;
    int width, height;
  };
  // The longer side shrinks to 320 and the other follows: 1000 × 10 gives 10 × 320 / 1000 = 3.2,
  // so 3. For 1000 × 1 the result would be 0.32, which is raised to 1 because a picture cannot
  // have an empty side. Smaller pictures are left at their size.
  const std::vector<Case> cases = {
      {"100 × 50 PNG keeps its size", EncodePNG(Pattern(100, 50)), 100, 50},
      {"1000 × 10 PNG", EncodePNG(Pattern(1000, 10)), 320, 3},
      {"1000 × 1 PNG: never below one pixel", EncodePNG(Pattern(1000, 1)), 320, 1},
      {"1000 × 10 JPEG", PatternJPEG(1000, 10), 320, 3},
      {"10 × 1000 JPEG", PatternJPEG(10, 1000), 3, 320},
      {"320 × 320 JPEG fits exactly", PatternJPEG(320, 320), 320, 320},
      {"4000 × 3000 JPEG", PatternJPEG(4000, 3000, 75), 320, 240},
      {"2999 × 7 JPEG: reduced decode, original proportions", PatternJPEG(2999, 7), 320, 1},
  };
  for (const Case& c : cases) {
    auto thumb = Thumb(c.input);
    ASSERT_TRUE(thumb.has_value()) << c.name << ": " << thumb.error().Message();
    EXPECT_EQ(thumb->width, c.width) << c.name;
    EXPECT_EQ(thumb->height, c.height) << c.name;
    // Reads the size from the encoded bytes, since the width and height fields could be right
    // while the JPEG is not.
    auto size = JPEGSize(thumb->jpeg);
    ASSERT_TRUE(size.has_value()) << c.name;
    EXPECT_EQ(size->width, c.width) << c.name;
    EXPECT_EQ(size->height, c.height) << c.name;
  }
}

TEST(Thumb, KeepsTheColoursOfThePicture) {
  for (const Bytes& input : {*EncodeJPEG(Solid(1200, 900, 200, 30, 60), 95), EncodePNG(Solid(700, 80, 200, 30, 60))}) {
    auto thumb = Thumb(input);
    ASSERT_TRUE(thumb.has_value());
    auto decoded = DecodeJPEG(thumb->jpeg);
    ASSERT_TRUE(decoded.has_value());
    const uint8_t* p = decoded->At(decoded->width / 2, decoded->height / 2);
    // Scaling cannot change a picture of one colour, so the tolerance of 8 is there for the lossy
    // JPEG steps.
    EXPECT_NEAR(p[0], 200, 8);
    EXPECT_NEAR(p[1], 30, 8);
    EXPECT_NEAR(p[2], 60, 8);
  }
}

TEST(ScaleBilinear, InterpolatesBetweenNeighbours) {
  Image two(2, 1);
  two.At(0, 0)[0] = 0;
  two.At(1, 0)[0] = 200;
  const Image four = scaleBilinear(two, 4, 1);
  // Centres at 0.25 and 0.75 of the source's two pixels; the outer ones
  // clamp to the edge pixels.
  EXPECT_EQ(four.At(0, 0)[0], 0);
  // Pixel 1 has its centre at 1.5 × 2 / 4 − 0.5 = 0.25 between the two source pixels, and 0.25 ×
  // 200 = 50. Pixel 2 lands on 0.75 and gets 150.
  EXPECT_EQ(four.At(1, 0)[0], 50);
  EXPECT_EQ(four.At(2, 0)[0], 150);
  EXPECT_EQ(four.At(3, 0)[0], 200);
}

TEST(PixelBudget, HugeHeadersAreRefusedBeforeDecoding) {
  const Bytes small = PatternJPEG(16, 16);
  struct Case {
    std::string name;
    Bytes input;
  };
  // The budget is on the product, not on the sides: 10001 × 10000 is just above 100 million pixels
  // and fails, while 10000 × 10000 passes in the next test. The last two cases have a very short
  // side, and 4294967295 does not even fit in a signed 32-bit integer, so the check has to come
  // before any narrowing.
  const std::vector<Case> cases = {
      {"JPEG claiming 20000 × 20000", WithClaimedSize(small, 20000, 20000)},
      {"JPEG claiming 10001 × 10000", WithClaimedSize(small, 10001, 10000)},
      {"PNG claiming 65535 × 65535", PNGHeader(65535, 65535)},
      {"PNG claiming 10000 × 10001", PNGHeader(10000, 10001)},
      {"PNG claiming 100000000 × 2", PNGHeader(100000000, 2)},
      {"PNG claiming 4294967295 × 1", PNGHeader(UINT32_MAX, 1)},
  };
  for (const Case& c : cases) {
    const bool png = Sniff(c.input) == Format::kPNG;
    EXPECT_TRUE(FailsWith(png ? PNGSize(c.input) : JPEGSize(c.input), ErrTooLarge())) << c.name;
    EXPECT_TRUE(FailsWith(png ? DecodePNG(c.input) : DecodeJPEG(c.input), ErrTooLarge())) << c.name;
    EXPECT_TRUE(FailsWith(Thumb(c.input), ErrTooLarge())) << c.name;
  }
  EXPECT_TRUE(FailsWith(BlurJPEG(WithClaimedSize(small, 20000, 20000), {}), ErrTooLarge()));
  EXPECT_EQ(ErrTooLarge().Message(), "pic: изображение слишком большое");
  // Beyond 65500 pixels a side the JPEG decoder's own limit refuses first.
  const Bytes widest = WithClaimedSize(small, 65535, 65535);
  // Only failure is asserted here, because the error is the library's and not ErrTooLarge.
  EXPECT_FALSE(Thumb(widest).has_value());
  EXPECT_FALSE(BlurJPEG(widest, {}).has_value());
}

TEST(PixelBudget, HeadersAtTheBudgetAreRead) {
  // Only the size readers are called: behind the claimed 10000 × 10000 there are still just 16 ×
  // 16 pixels of data, so decoding would prove nothing.
  auto jpeg = JPEGSize(WithClaimedSize(PatternJPEG(16, 16), 10000, 10000));
  ASSERT_TRUE(jpeg.has_value()) << jpeg.error().Message();
  EXPECT_EQ(jpeg->width, 10000);
  auto png = PNGSize(PNGHeader(10000, 10000));
  ASSERT_TRUE(png.has_value()) << png.error().Message();
  EXPECT_EQ(png->height, 10000);
}

TEST(Codec, PassesOnTheLibrariesErrors) {
  const Bytes jpeg = PatternJPEG(64, 64);
  const Bytes png = EncodePNG(Pattern(64, 64));
  struct Case {
    std::string name;
    Bytes input;
    std::string prefix;
  };
  // Input that is not recognised as PNG goes to the JPEG decoder, which is why text and empty
  // input report "jpeg: ". The eight signature bytes are enough to choose PNG. A JPEG cut in half
  // must fail too, although libjpeg can treat missing scan data as a mere warning and fill in the
  // rest.
  const std::vector<Case> cases = {
      {"text", ToBytes(std::string_view("hello, world")), "jpeg: "},
      {"empty", {}, "jpeg: "},
      {"JPEG cut in half", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), "jpeg: "},
      {"PNG cut in half", Bytes(png.begin(), png.begin() + png.size() / 2), "png: "},
      {"PNG signature only", Bytes(png.begin(), png.begin() + 8), "png: "},
  };
  for (const Case& c : cases) {
    auto thumb = Thumb(c.input);
    ASSERT_FALSE(thumb.has_value()) << c.name;
    EXPECT_TRUE(thumb.error().Message().starts_with(c.prefix)) << c.name << ": " << thumb.error().Message();
  }
}

TEST(Codec, DecodesCMYKPictures) {
  // Four-colour JPEGs as print workflows write them, with Adobe's inverted
  // channels: full ink values of 255 mean no ink.
  Bytes cmyk;
  // Cyan and black at 255 mean no ink, magenta and yellow at 0 mean full ink, so the decoded
  // picture must be pure red.
  for (int i = 0; i < 16 * 16; ++i) cmyk.insert(cmyk.end(), {255, 0, 0, 255});
  tjhandle handle = tjInitCompress();
  ASSERT_NE(handle, nullptr);
  // Starting from null lets TurboJPEG allocate the buffer. It must go back through tjFree, so the
  // bytes are copied out first.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(handle, cmyk.data(), 16, 0, 16, TJPF_CMYK, &buffer, &size, TJSAMP_444, 95, 0), 0);
  const Bytes jpeg(buffer, buffer + size);
  tjFree(buffer);
  tjDestroy(handle);
  auto decoded = DecodeJPEG(jpeg);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
  const uint8_t* p = decoded->At(8, 8);
  EXPECT_NEAR(p[0], 255, 4);
  EXPECT_NEAR(p[1], 0, 4);
  EXPECT_NEAR(p[2], 0, 4);
  // CMYK has no alpha channel, so the decoder has to supply an opaque one.
  EXPECT_EQ(p[3], 255);
}

}  // namespace
}  // namespace zelvo::pic
