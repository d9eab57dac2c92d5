/*
 * Checks that the JPEG cleaner strips metadata without re-encoding the picture. Inputs are
 * assembled from segments placed between SOI and the image data of a generated photo, and outputs
 * are compared byte for byte with a file put together by hand. The segments that may remain are a
 * JFIF header, an Adobe header and an EXIF block holding just the orientation, each rebuilt in a
 * minimal form. Input whose marker structure is broken or incomplete must be refused with
 * ErrNotJPEG.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pic/clean.h"
#include "pic/codec.h"
#include "pic/errors.h"
#include "pic/orientation.h"
#include "pic_fixtures.h"

namespace zelvo::pic {
namespace {

using namespace testing;

// The length 0x0010 is 16: it counts its own two bytes and the 14 that follow, but not the marker.
// The density is 0x012C, 300 in both directions, and the two closing zeros state a thumbnail of 0
// × 0, so no thumbnail data follows.
const Bytes kMinimalJFIF = {0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                            0x01, 0x02, 0x01, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x00};

TEST(CleanJPEG, CameraPhotoLosesEveryMetadataBlockAndKeepsImageDataByteForByte) {
  const Bytes photo = PatternJPEG(64, 48);
  const Bytes xmp = Segment(0xE1, Lit("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta>GPS</x:xmpmeta>"));
  const Bytes icc = Segment(0xE2, Lit("ICC_PROFILE\0\x01\x01profile-bytes"));
  const Bytes comment = Segment(0xFE, Lit("shot at home"));
  const Bytes vendor = Segment(0xEC, Lit("Ducky\0\0"));
  // The EXIF block says orientation 1, which is already upright, so nothing of it has to be kept.
  const Bytes input = WithSegments(photo, {JFIFWithThumbnail(), ExifSegment(1, false), xmp, icc, comment, vendor});

  auto cleaned = clean::JPEG(input);
  ASSERT_TRUE(cleaned.has_value()) << cleaned.error().Message();
  // SOI, the JFIF header without its thumbnail, then the untouched tables,
  // frame, scan and EOI.
  EXPECT_EQ(*cleaned, Concat(Bytes{0xFF, 0xD8}, kMinimalJFIF, ImageData(photo)));
  for (std::string_view gone : {"SecretCam", "Exif", "xmpmeta", "ICC_PROFILE", "shot at home", "Ducky"}) {
    EXPECT_EQ(Find(*cleaned, gone), std::string::npos) << gone;
  }
  // Equal pixels before and after show that the dropped segments had no part in decoding the
  // picture.
  auto before = DecodeJPEG(input);
  auto after = DecodeJPEG(*cleaned);
  ASSERT_TRUE(before && after);
  EXPECT_EQ(before->pixels, after->pixels);
}

TEST(CleanJPEG, PhotoTurnedByItsCameraKeepsOnlyTheOrientation) {
  const Bytes photo = PatternJPEG(32, 16);
  // The length 0x0022 is 34. After the EXIF signature comes a big-endian TIFF header whose
  // directory starts at offset 8 and has one entry: tag 0x0112, type 3 (a 16-bit number), count 1,
  // value 6. The last four zero bytes say that no further directory follows.
  const Bytes orientation_only = {0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0x00, 0x00, 'M',  'M',
                                  0x00, 0x2A, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0x01, 0x12, 0x00, 0x03,
                                  0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // Input of either byte order must give the same big-endian block, so the cleaner writes a new
  // one rather than copying.
  for (bool little : {false, true}) {
    // Of two EXIF blocks the first one counts: 6 is kept, and the 3 after it leaves no trace.
    const Bytes input = WithSegments(photo, {ExifSegment(6, little), ExifSegment(3, little)});
    auto cleaned = clean::JPEG(input);
    ASSERT_TRUE(cleaned.has_value());
    EXPECT_EQ(*cleaned, Concat(Bytes{0xFF, 0xD8}, orientation_only, ImageData(photo))) << "little-endian " << little;
    EXPECT_EQ(exifOrientation(*cleaned), 6);
  }
}

TEST(CleanJPEG, RebuildsHeadersAndDropsWhatFollowsTheEnd) {
  const Bytes photo = PatternJPEG(16, 16);
  Bytes adobe_payload = ToBytes(std::string_view("Adobe"));
  // "Adobe" and seven bytes make up the 12-byte header, whose last byte tells decoders the colour
  // transform. The four letters after it must go, so the rebuilt length is 12 + 2 = 0x0E.
  adobe_payload.insert(adobe_payload.end(), {0x00, 0x64, 0x80, 0x00, 0x00, 0x00, 0x01, 'x', 't', 'r', 'a'});
  const Bytes upright_exif_only = WithSegments(photo, {ExifSegment(kNoOrientationTag, true)});

  struct Case {
    std::string name;
    Bytes input;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"only an EXIF block: no application segment left", upright_exif_only,
       Concat(Bytes{0xFF, 0xD8}, ImageData(photo))},
      {"Adobe header cut to its first 12 bytes", WithSegments(photo, {Segment(0xEE, adobe_payload)}),
       Concat(Bytes{0xFF, 0xD8, 0xFF, 0xEE, 0x00, 0x0E}, ByteView(adobe_payload).first(12), ImageData(photo))},
      {"APP0 that is not JFIF dropped", WithSegments(photo, {Segment(0xE0, Lit("JFXX\0\x10thumb"))}),
       Concat(Bytes{0xFF, 0xD8}, ImageData(photo))},
      {"APP14 that is not Adobe dropped", WithSegments(photo, {Segment(0xEE, Lit("Other-vendor"))}),
       Concat(Bytes{0xFF, 0xD8}, ImageData(photo))},
      {"bytes after the end dropped", Concat(photo, Lit("trailing secret")), photo},
      {"fill bytes before a marker", Concat(Bytes{0xFF, 0xD8, 0xFF, 0xFF}, ImageData(photo)),
       Concat(Bytes{0xFF, 0xD8}, ImageData(photo))},
  };
  for (const Case& c : cases) {
    auto cleaned = clean::JPEG(c.input);
    ASSERT_TRUE(cleaned.has_value()) << c.name;
    EXPECT_EQ(*cleaned, c.expected) << c.name;
  }
}

// A hand-made file: a frame and a scan whose entropy-coded data holds
// stuffed bytes, restart markers and fill bytes.
Bytes HandMade(ByteView scan_data, ByteView tail) {
  // One 8-bit component, 1 × 1 pixel. There are no quantization or Huffman tables, so the file
  // could not be decoded; the cleaner has to follow its structure alone.
  const Bytes sof = Segment(0xC0, Bytes{8, 0, 1, 0, 1, 1, 1, 0x11, 0});
  const Bytes sos = Segment(0xDA, Bytes{1, 1, 0, 0, 63, 0});
  return Concat(Bytes{0xFF, 0xD8}, sof, sos, scan_data, tail);
}

TEST(CleanJPEG, ScanDataWithStuffedBytesAndRestartMarkersIsCopiedWhole) {
  // FF 00 is a stuffed data byte, FF D0 and FF D7 are restart markers, and FF FF 00 has a fill
  // byte in front. None of them may be taken for the end of the scan; only the FF D9 that follows
  // is.
  const Bytes scan = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xD7, 0xFF, 0xFF, 0x00, 0x78};
  const Bytes eoi = {0xFF, 0xD9};
  auto cleaned = clean::JPEG(HandMade(scan, eoi));
  ASSERT_TRUE(cleaned.has_value());
  EXPECT_EQ(*cleaned, HandMade(scan, eoi));
}

TEST(CleanJPEG, RefusesWhatIsNotAWholeJPEG) {
  const Bytes photo = PatternJPEG(16, 16);
  const ByteView data = ImageData(photo);
  // The same minimal frame and scan as in HandMade, used here to leave out one part at a time.
  const Bytes sof = Segment(0xC0, Bytes{8, 0, 1, 0, 1, 1, 1, 0x11, 0});
  const Bytes sos = Segment(0xDA, Bytes{1, 1, 0, 0, 63, 0});
  const Bytes eoi = {0xFF, 0xD9};
  const Bytes soi = {0xFF, 0xD8};
  struct Case {
    std::string name;
    Bytes input;
  };
  // A segment's length includes its own two bytes, so 1 is impossible, and 0x40 promises 62 bytes
  // of payload where two are present. Cutting two bytes off the photo removes exactly its EOI
  // marker. The other markers listed may not stand between segments, even when they carry a
  // well-formed length.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"three bytes", {0xFF, 0xD8, 0xFF}},
      {"a PNG", EncodePNG(Pattern(4, 4))},
      {"no frame header", Concat(soi, sos, Bytes{0x11}, eoi)},
      {"no scan", Concat(soi, sof, eoi)},
      {"ends after the scan data without EOI", Bytes(photo.begin(), photo.end() - 2)},
      {"ends in fill bytes", Concat(soi, Bytes{0xFF, 0xFF})},
      {"ends right after SOI", Concat(soi, Bytes{0x00, 0x00})},
      {"segment running past the end", Concat(soi, Bytes{0xFF, 0xE1, 0x00, 0x40, 'E', 'x'})},
      {"segment length below 2", Concat(soi, Bytes{0xFF, 0xFE, 0x00, 0x01}, data)},
      {"length field cut off", Concat(soi, Bytes{0xFF, 0xFE, 0x00})},
      {"bytes between segments", Concat(soi, Bytes{0x00}, data)},
      {"restart marker outside a scan", Concat(soi, Bytes{0xFF, 0xD0}, data)},
      {"second SOI", Concat(soi, soi, data)},
      {"marker 01", Concat(soi, Bytes{0xFF, 0x01}, data)},
      {"marker 02", Concat(soi, Segment(0x02, Bytes{1, 2}), data)},
      {"marker C8", Concat(soi, Segment(0xC8, Bytes{1, 2}), data)},
      {"marker F0", Concat(soi, Segment(0xF0, Bytes{1, 2}), data)},
      {"marker FD", Concat(soi, Segment(0xFD, Bytes{1, 2}), data)},
  };
  for (const Case& c : cases) EXPECT_TRUE(FailsWith(clean::JPEG(c.input), clean::ErrNotJPEG())) << c.name;
  EXPECT_EQ(clean::ErrNotJPEG().Message(), "clean: не JPEG");
}

}  // namespace
}  // namespace zelvo::pic
