/*
 * Checks region blurring at two levels. The building blocks boxPass, blurRadius and pixelate are
 * held to exact values, taken either from the slow reference NaiveBox or from hand-worked tables.
 * Blur and BlurJPEG add noise or pass through lossy coding, so they are held to properties
 * instead: which pixels may change, the range of the values, the size and the absence of metadata.
 * Regions are given in upright picture coordinates with exclusive maxima, and region buffers hold
 * three bytes per pixel, row by row.
 */
#include "pic/blur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pic/codec.h"
#include "pic/errors.h"
#include "pic/orientation.h"
#include "pic_fixtures.h"

namespace zelvo::pic {
namespace {

using namespace testing;

// The maxima are exclusive: {0, 20, 15, 30} covers x 0 to 14 and y 20 to 29. A region with equal
// or reversed corners therefore contains no pixel.
bool Inside(const Region& r, int x, int y) { return x >= r.min_x && x < r.max_x && y >= r.min_y && y < r.max_y; }

// The mean of the values within the radius, computed the slow way.
RegionBuffer NaiveBox(const RegionBuffer& in, size_t w, size_t h, size_t radius, Direction d) {
  RegionBuffer out(in.size());
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      // k is the position along the blur direction and `line` the length of that row or column, so
      // one loop serves both directions.
      const size_t k = d == Direction::kAcross ? x : y;
      const size_t line = d == Direction::kAcross ? w : h;
      for (int c = 0; c < 3; ++c) {
        int64_t sum = 0;
        int64_t count = 0;
        for (size_t j = k >= radius ? k - radius : 0; j <= std::min(k + radius, line - 1); ++j) {
          const size_t at = d == Direction::kAcross ? (j + w * y) : (x + w * j);
          sum += in[at * 3 + c];
          ++count;
        }
        // Integer division rounds down, and boxPass has to round the same way because the buffers
        // are compared for equality.
        out[(x + w * y) * 3 + c] = static_cast<uint8_t>(sum / count);
      }
    }
  }
  return out;
}

TEST(BoxPass, IsTheMeanOfTheWindowInsideTheLine) {
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937 random(7);
  struct Case {
    size_t w, h, radius;
    bool saturated;  // every value 255: the largest sums
  };
  // The cases include windows wider than the line (5 wide with radius 10) and lines of a single
  // value. With radius 700 a full window holds 1401 values; all at 255 they add up to 357,255,
  // more than 16 bits can hold.
  for (Case c : {Case{17, 9, 1, false}, Case{17, 9, 4, false}, Case{5, 30, 10, false}, Case{1, 1, 1, false},
                 Case{1, 12, 3, false}, Case{40, 2, 100, false}, Case{1500, 2, 700, false}, Case{2, 1500, 700, false},
                 Case{1500, 2, 700, true}}) {
    RegionBuffer in(c.w * c.h * 3);
    for (uint8_t& v : in) v = c.saturated ? 255 : static_cast<uint8_t>(random());
    for (Direction d : {Direction::kAcross, Direction::kDown}) {
      EXPECT_EQ(boxPass(in, c.w, c.h, c.radius, d), NaiveBox(in, c.w, c.h, c.radius, d))
          << c.w << "x" << c.h << " radius " << c.radius << (d == Direction::kAcross ? " across" : " down");
    }
  }
}

TEST(BoxPass, WindowsLongerThanSixtyFiveThousandValuesStayExact) {
  // A line of 70,000 values: the first half 255, the second 0. With a
  // radius beyond the line every position sees the whole line.
  const size_t w = 70000;
  RegionBuffer in(w * 3, 0);
  // Half of the pixels times three channels: 105,000 of the 210,000 bytes become 255.
  std::fill_n(in.begin(), w / 2 * 3, 255);
  const RegionBuffer out = boxPass(in, w, 1, 100000, Direction::kAcross);
  // 35,000 × 255 / 70,000 is 127.5, which rounds down to 127. The count of 70,000 itself does not
  // fit in 16 bits.
  EXPECT_TRUE(std::ranges::all_of(out, [](uint8_t v) { return v == 127; }));
}

TEST(BlurRadius, IsTheShorterSideOverTwelveAndAtLeastOne) {
  struct Case {
    size_t w, h, radius;
  };
  // 23 / 12 gives 1, while 11 / 12 gives 0 and is raised to 1. The swapped pairs show that it does
  // not matter which side is the shorter one.
  for (Case c : {Case{23, 500, 1}, Case{500, 23, 1}, Case{1, 1, 1}, Case{11, 11, 1}, Case{24, 30, 2},
                 Case{120, 240, 10}, Case{240, 120, 10}}) {
    EXPECT_EQ(blurRadius(c.w, c.h), c.radius) << c.w << "x" << c.h;
  }
}

TEST(Pixelate, EveryPixelTakesTheMeanOfItsOwnCell) {
  struct Case {
    std::string name;
    std::vector<int> reds;  // one row
    std::vector<int> expected;
  };
  // The expected rows correspond to six cells across. Twelve pixels make six pairs, and the pair 0
  // and 1 has the mean 0.5, stored as 0; with seven pixels the first cell takes 0 and 10 and gives
  // 5 for both.
  const std::vector<Case> cases = {
      {"5 wide: one pixel per used cell, one cell empty", {0, 10, 20, 30, 40}, {0, 10, 20, 30, 40}},
      {"7 wide: the first cell holds two pixels", {0, 10, 20, 30, 40, 50, 60}, {5, 5, 20, 30, 40, 50, 60}},
      {"12 wide: means rounded down", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10}},
  };
  for (const Case& c : cases) {
    // The picture has a margin of one pixel on each side, so the region starts at (1, 1) and a
    // pixelate that ignored the region's offset would read the wrong pixels.
    Image image(static_cast<int>(c.reds.size()) + 2, 3);
    for (size_t x = 0; x < c.reds.size(); ++x)
      image.At(static_cast<int>(x) + 1, 1)[0] = static_cast<uint8_t>(c.reds[x]);
    const Region r{1, 1, static_cast<int64_t>(c.reds.size()) + 1, 2};
    const RegionBuffer out = pixelate(image, r);
    std::vector<int> reds;
    // The buffer has no alpha, so a step of three bytes picks out the first channel of each pixel.
    for (size_t i = 0; i < out.size(); i += 3) reds.push_back(out[i]);
    EXPECT_EQ(reds, c.expected) << c.name;
  }
}

TEST(Blur, ChangesOnlyTheClippedRegionsOfACopy) {
  const Image source = Pattern(40, 30);
  struct Case {
    std::string name;
    std::vector<Region> regions;
    std::vector<Region> changed;  // clipped
  };
  // The picture is 40 × 30, so {-10, 20, 15, 45} is clipped to {0, 20, 15, 30}. In the case with
  // the extremes, INT64_MAX minus INT64_MIN does not fit in int64_t, so a width must not be
  // computed before clipping.
  const std::vector<Case> cases = {
      {"no regions", {}, {}},
      {"wholly outside", {{50, 0, 60, 10}, {-20, -20, -1, 5}}, {}},
      {"zero width and zero height", {{5, 5, 5, 20}, {5, 5, 20, 5}}, {}},
      {"reversed corners", {{20, 20, 10, 10}}, {}},
      {"partly outside", {{-10, 20, 15, 45}}, {{0, 20, 15, 30}}},
      {"the coordinate range's extremes", {{INT64_MIN, INT64_MIN, INT64_MAX, 6}}, {{0, 0, 40, 6}}},
      {"two regions", {{0, 0, 10, 10}, {30, 25, 40, 30}}, {{0, 0, 10, 10}, {30, 25, 40, 30}}},
  };
  for (const Case& c : cases) {
    const Image before = source;
    const Image out = Blur(source, c.regions);
    EXPECT_EQ(source.pixels, before.pixels) << c.name << ": the given picture is not changed";
    ASSERT_EQ(out.width, source.width);
    ASSERT_EQ(out.height, source.height);
    int changed_pixels = 0;
    for (int y = 0; y < source.height; ++y) {
      for (int x = 0; x < source.width; ++x) {
        const bool inside = std::ranges::any_of(c.changed, [&](const Region& r) { return Inside(r, x, y); });
        // All four bytes are compared, so outside the regions alpha has to stay as it was too.
        const bool same = std::equal(out.At(x, y), out.At(x, y) + 4, source.At(x, y));
        if (inside) {
          EXPECT_EQ(out.At(x, y)[3], 255);
        } else {
          EXPECT_TRUE(same) << c.name << " at " << x << "," << y;
        }
        changed_pixels += same ? 0 : 1;
      }
    }
    // One changed pixel is enough, since a blurred pixel may happen to end up with its old value.
    if (!c.changed.empty()) {
      EXPECT_GT(changed_pixels, 0) << c.name;
    }
  }
}

TEST(Blur, HidesDetailUnderPixelationBlurAndNoise) {
  // Columns alternating black and white: every cell's mean is 127, and the
  // noise stays within ±8 of it.
  Image stripes(60, 60);
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 60; ++x) {
      std::fill_n(stripes.At(x, y), 3, x % 2 ? 255 : 0);
      stripes.At(x, y)[3] = 0;  // transparent: the blurred region becomes opaque
    }
  }
  const Image out = Blur(stripes, std::vector<Region>{{0, 0, 60, 60}});
  std::vector<int> seen(256, 0);
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 60; ++x) {
      for (int c = 0; c < 3; ++c) {
        // The original values 0 and 255 both lie outside 119 to 135, so no stripe can survive
        // within these bounds.
        ASSERT_GE(out.At(x, y)[c], 127 - 8);
        ASSERT_LE(out.At(x, y)[c], 127 + 8);
        ++seen[out.At(x, y)[c]];
      }
      ASSERT_EQ(out.At(x, y)[3], 255);
    }
  }
  // Only 17 values are possible between 119 and 135, and more than 10 of them must occur. Without
  // noise the region would be nearly flat.
  EXPECT_GT(std::ranges::count_if(seen, [](int n) { return n > 0; }), 10) << "noise spreads the values";
}

std::vector<Region> Regions(size_t n) { return std::vector<Region>(n, Region{0, 0, 4, 4}); }

TEST(BlurJPEG, RefusesMoreThanTwentyRegionsBeforeLookingAtTheBytes) {
  const Bytes photo = PatternJPEG(24, 16);
  // The second input is no JPEG at all, yet it must give the same error. That proves the count is
  // checked before decoding.
  for (ByteView input : {ByteView(photo), Lit("not a picture at all")}) {
    auto out = BlurJPEG(input, Regions(21));
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(out.error().Is(ErrTooManyRegions()));
    EXPECT_EQ(out.error().Message(), "pic: слишком много областей");
  }
  // Twenty is the largest number accepted. The regions are identical, so entries are counted even
  // when they repeat.
  auto twenty = BlurJPEG(photo, Regions(20));
  ASSERT_TRUE(twenty.has_value()) << twenty.error().Message();
  auto size = JPEGSize(*twenty);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, 24);
}

TEST(BlurJPEG, ComesBackUprightWithoutMetadata) {
  struct Case {
    int width, height, orientation;
    std::vector<Region> regions;
    int upright_width, upright_height;
  };
  // Orientations 6 and 8 are quarter turns and swap width and height; 3 is a half turn and keeps
  // them, as does 1.
  const std::vector<Case> cases = {
      {40, 20, 6, {}, 20, 40},
      {40, 20, 8, {{0, 0, 10, 10}}, 20, 40},
      {40, 20, 3, {}, 40, 20},
      {40, 20, 1, {}, 40, 20},
      {4000, 3000, 6, {{100, 100, 400, 300}}, 3000, 4000},  // a 12-megapixel camera photo
  };
  for (const Case& c : cases) {
    const Bytes input = WithSegments(PatternJPEG(c.width, c.height, 75), {ExifSegment(c.orientation, true)});
    auto out = BlurJPEG(input, c.regions);
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    auto size = JPEGSize(*out);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, c.upright_width) << c.width << "x" << c.height << " orientation " << c.orientation;
    EXPECT_EQ(size->height, c.upright_height) << c.width << "x" << c.height << " orientation " << c.orientation;
    // The pixels have already been turned, so an orientation of 6 left in the output would make a
    // viewer turn them a second time.
    EXPECT_EQ(exifOrientation(*out), 1);
    EXPECT_EQ(Find(*out, "Exif"), std::string::npos);
    EXPECT_EQ(Find(*out, "SecretCam"), std::string::npos);
  }
}

TEST(BlurJPEG, RegionsReferToTheUprightPicture) {
  // Stored 48 × 16 with the left half black; turned clockwise it is 16 × 48
  // with the top half black and the bottom half white, the edge at row 24.
  Image stored(48, 16);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 48; ++x) {
      std::fill_n(stored.At(x, y), 3, x < 24 ? 0 : 255);
      stored.At(x, y)[3] = 255;
    }
  }
  auto jpeg = EncodeJPEG(stored, 95);
  ASSERT_TRUE(jpeg.has_value());
  const Bytes input = WithSegments(*jpeg, {ExifSegment(6, false)});
  // Across the edge in upright coordinates; in stored coordinates this
  // region would lie below the picture and change nothing.
  auto out = BlurJPEG(input, std::vector<Region>{{0, 18, 16, 30}});
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  auto decoded = DecodeJPEG(*out);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->width, 16);
  ASSERT_EQ(decoded->height, 48);
  // Rows 4 and 44 lie outside the blurred rows 18 to 29 and must stay nearly black and nearly
  // white. The margin of 40 allows for JPEG loss.
  EXPECT_LT(decoded->At(8, 4)[1], 40);
  EXPECT_GT(decoded->At(8, 44)[1], 215);
  // Without the blur, row 23 would be near 0 and row 24 near 255, both outside the range from 40
  // to 215.
  for (int row : {23, 24}) {
    EXPECT_GT(decoded->At(8, row)[1], 40) << "row " << row << " is mixed across the edge";
    EXPECT_LT(decoded->At(8, row)[1], 215) << "row " << row << " is mixed across the edge";
  }
}

TEST(BlurJPEG, PassesOnDecodingErrors) {
  const Bytes png = EncodePNG(Pattern(8, 8));
  const Bytes photo = PatternJPEG(64, 64);
  // A different format, a photo cut in half and empty input all have to fail in the decoder. The
  // empty region list shows that decoding takes place even when there is nothing to blur.
  for (ByteView input : {ByteView(png), ByteView(photo).first(photo.size() / 2), Lit("")}) {
    auto out = BlurJPEG(input, {});
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(out.error().Message().starts_with("jpeg: ")) << out.error().Message();
  }
}

}  // namespace
}  // namespace zelvo::pic
