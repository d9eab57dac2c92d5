/*
 * Checks the path from a photo's metadata to an upright picture in three stages. exifOrientation
 * looks through the JPEG's segments for an EXIF block, tiffOrientation reads the value from the
 * TIFF data such a block carries, and orient turns the pixels by that value. For the two readers,
 * 1 is the answer whenever nothing usable is found, so damaged metadata leads to an unturned
 * picture and not to an error.
 */
#include "pic/orientation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pic_fixtures.h"

namespace zelvo::pic {
namespace {

using namespace testing;

TEST(ExifOrientation, FindsTheFirstExifBlockBeforeTheScan) {
  const Bytes photo = PatternJPEG(16, 16);
  const Bytes xmp = Segment(0xE1, Lit("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>"));
  const Bytes short_exif = Segment(0xE1, Lit("Exif\0\0MM\0\x2A\0\0\0\x08"));  // 14 bytes: too short
  const Bytes exif6 = ExifSegment(6, false);
  const Bytes sof = Segment(0xC0, Bytes{8, 0, 1, 0, 1, 1, 1, 0x11, 0});
  const Bytes sos = Segment(0xDA, Bytes{1, 1, 0, 0, 63, 0});
  // Kept by name because one case cuts it at 30 bytes. SOI, segment header and EXIF prefix take 12
  // of them, so 18 bytes of TIFF data remain and the segment's length points past the end.
  const Bytes with_exif6 = WithSegments(photo, {exif6});
  struct Case {
    std::string name;
    Bytes jpeg;
    int orientation;
  };
  // A block too short to read is passed over in favour of the next, but a readable one settles the
  // matter: 3 followed by 6 gives 3. The segment length counts its own two bytes, which makes a
  // length of 1 impossible and ends the search.
  const std::vector<Case> cases = {
      {"no EXIF block", photo, 1},
      {"big-endian 6", with_exif6, 6},
      {"little-endian 8", WithSegments(photo, {ExifSegment(8, true)}), 8},
      {"little-endian 3", WithSegments(photo, {ExifSegment(3, true)}), 3},
      {"mirrored 5 reported as it is", WithSegments(photo, {ExifSegment(5, false)}), 5},
      {"orientation 0", WithSegments(photo, {ExifSegment(0, false)}), 1},
      {"orientation 9", WithSegments(photo, {ExifSegment(9, false)}), 1},
      {"big-endian without the tag", WithSegments(photo, {ExifSegment(kNoOrientationTag, false)}), 1},
      {"XMP block before the EXIF block", WithSegments(photo, {xmp, exif6}), 6},
      {"a first EXIF block too short to read", WithSegments(photo, {short_exif, exif6}), 6},
      {"only the first EXIF block counts", WithSegments(photo, {ExifSegment(3, false), exif6}), 3},
      {"EXIF block after the scan", Concat(Bytes{0xFF, 0xD8}, sof, sos, Bytes{0x12}, exif6, Bytes{0xFF, 0xD9}), 1},
      {"EXIF block cut off", Bytes(with_exif6.begin(), with_exif6.begin() + 30), 1},
      {"stray byte before the EXIF block", Concat(Bytes{0xFF, 0xD8, 0x00}, exif6, ImageData(photo)), 1},
      {"segment length below 2", Concat(Bytes{0xFF, 0xD8, 0xFF, 0xE2, 0x00, 0x01}, exif6, ImageData(photo)), 1},
      {"not a JPEG", EncodePNG(Pattern(2, 2)), 1},
      {"three bytes", {0xFF, 0xD8, 0xFF}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(exifOrientation(c.jpeg), c.orientation) << c.name;
}

// The good block has 26 bytes: header 0 to 7, entry count 8 and 9, one entry 10 to 21, then four
// zeros. Cut to 20 bytes it still holds the value 6 at 18 and 19, yet the answer is 1, because the
// entry as a whole must fit.
TEST(TiffOrientation, ReadsOnlyWhatLiesInsideTheBlock) {
  struct Case {
    std::string name;
    Bytes tiff;
    int orientation;
  };
  // One directory at 8 with one entry: tag 0112, SHORT, count 1, value 6.
  const Bytes be = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
  const Bytes le = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
  Bytes offset_below_8 = be;
  offset_below_8[7] = 4;
  Bytes offset_past_end = be;
  offset_past_end[7] = 200;
  // Three entries would need 10 + 3 × 12 = 46 bytes. With tag 0113 in the first entry, the reader
  // cannot stop there with a 6 and has to deal with the missing ones.
  Bytes too_many_entries = be;
  too_many_entries[9] = 3;
  too_many_entries[11] = 0x13;  // the first entry is not the orientation
  const std::vector<Case> cases = {
      {"big-endian", be, 6},
      {"little-endian", le, 6},
      {"unknown byte order", Concat(Lit("XX"), ByteView(be).subspan(2)), 1},
      {"fewer than 8 bytes", Bytes(be.begin(), be.begin() + 7), 1},
      {"directory offset below 8", offset_below_8, 1},
      {"directory offset past the end", offset_past_end, 1},
      {"entries running past the end", too_many_entries, 1},
      {"entry cut off", Bytes(be.begin(), be.begin() + 20), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(tiffOrientation(c.tiff), c.orientation) << c.name;
}

// A 3 × 2 picture whose pixels are a b c / d e f (red channel 1 to 6).
Image Letters() {
  Image image(3, 2);
  for (int i = 0; i < 6; ++i) image.pixels[i * 4] = static_cast<uint8_t>(i + 1);
  return image;
}

std::vector<int> Reds(const Image& image) {
  std::vector<int> out;
  for (size_t i = 0; i < image.pixels.size(); i += 4) out.push_back(image.pixels[i]);
  return out;
}

TEST(Orient, TurnsThePictureUpright) {
  struct Case {
    int orientation;
    int width;
    int height;
    std::vector<int> reds;  // rows top to bottom
  };
  // Mirrored values are turned like their plain partners, without undoing the mirroring: 2 as 1, 4
  // as 3, 5 as 6, 7 as 8. For 6 the rows a b c / d e f become d a / e b / f c, a quarter turn
  // clockwise; 8 turns the other way. Values outside 1 to 8 leave the picture alone.
  const std::vector<Case> cases = {
      {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {1, 2, 3, 4, 5, 6}}, {0, 3, 2, {1, 2, 3, 4, 5, 6}},
      {9, 3, 2, {1, 2, 3, 4, 5, 6}}, {3, 3, 2, {6, 5, 4, 3, 2, 1}}, {4, 3, 2, {6, 5, 4, 3, 2, 1}},
      {6, 2, 3, {4, 1, 5, 2, 6, 3}}, {5, 2, 3, {4, 1, 5, 2, 6, 3}}, {8, 2, 3, {3, 6, 2, 5, 1, 4}},
      {7, 2, 3, {3, 6, 2, 5, 1, 4}},
  };
  for (const Case& c : cases) {
    const Image turned = orient(Letters(), c.orientation);
    EXPECT_EQ(turned.width, c.width) << c.orientation;
    EXPECT_EQ(turned.height, c.height) << c.orientation;
    EXPECT_EQ(Reds(turned), c.reds) << c.orientation;
  }
}

}  // namespace
}  // namespace zelvo::pic
