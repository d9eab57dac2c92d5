/*
 * Makes a JPEG with known metadata and checks that a received copy has lost it. The picture is
 * drawn and encoded first, then an EXIF and a comment segment are spliced in behind the start
 * marker. The check searches for the texts "Exif" and "shot at ", so the builder and the check
 * have to agree on them.
 */
#include "demo/photo.h"

#include <algorithm>

#include "pic/codec.h"
#include "pic/image.h"

namespace zelvo::demo {
namespace {

Bytes Segment(uint8_t marker, ByteView payload) {
  Bytes out = {0xFF, marker};
  // A JPEG segment's length counts its own two bytes but not the marker: a payload of 10 bytes is
  // written as 12.
  AppendBigEndian(out, static_cast<uint16_t>(payload.size() + 2));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// "Exif\0\0", a little-endian TIFF header and one directory with the
// camera's make (an ASCII value stored past the directory).
Bytes Exif(std::string_view make) {
  Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  auto le16 = [&](uint16_t v) { b.push_back(v & 0xFF), b.push_back(v >> 8); };
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
  };
  le16(1);       // one entry
  le16(0x010F);  // Make
  le16(2);       // ASCII
  // The count takes in the zero byte pushed after the text.
  le32(static_cast<uint32_t>(make.size() + 1));
  // TIFF offsets count from the "II", not from "Exif": header 8, entry count 2, one entry 12 and
  // next-directory offset 4 put the value at 26.
  le32(8 + 2 + 12 + 4);  // the value right after the directory
  le32(0);               // no next directory
  b.insert(b.end(), make.begin(), make.end());
  b.push_back(0);
  return b;
}

bool Has(ByteView hay, std::string_view needle) {
  const ByteView n = AsBytes(needle);
  return std::search(hay.begin(), hay.end(), n.begin(), n.end()) != hay.end();
}

}  // namespace

Result<Bytes> PhotoWithMetadata(std::string_view marker) {
  pic::Image image(kPhotoWidth, kPhotoHeight);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      uint8_t* p = image.At(x, y);
      // At 96 by 64 the largest values are 190 here and 189 below, so neither wraps.
      p[0] = static_cast<uint8_t>(x * 2);
      p[1] = static_cast<uint8_t>(y * 3);
      p[2] = static_cast<uint8_t>(((x / 8 + y / 8) % 2) * 200);
      p[3] = 255;
    }
  }
  Result<Bytes> jpeg = pic::EncodeJPEG(image, 90);
  if (!jpeg) return jpeg;
  const std::string comment = "shot at " + std::string(marker);
  Bytes out = {0xFF, 0xD8};
  const Bytes exif = Segment(0xE1, Exif(marker));
  const Bytes com = Segment(0xFE, AsBytes(comment));
  out.insert(out.end(), exif.begin(), exif.end());
  out.insert(out.end(), com.begin(), com.end());
  // The encoder's own start marker is skipped, as `out` already begins with one.
  out.insert(out.end(), jpeg->begin() + 2, jpeg->end());
  return out;
}

Status CheckCleanPhoto(ByteView jpeg, int width, int height) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return Fail(Error::New("not a JPEG"));
  if (Has(jpeg, "Exif")) return Fail(Error::New("the EXIF block is still there"));
  if (Has(jpeg, "shot at ")) return Fail(Error::New("the comment is still there"));
  Result<pic::Image> image = pic::DecodeJPEG(jpeg);
  if (!image) return Fail(Error::New("does not decode: " + image.error().Message()));
  if (image->width != width || image->height != height) {
    return Fail(Error::New("decodes as " + std::to_string(image->width) + "x" + std::to_string(image->height)));
  }
  return {};
}

}  // namespace zelvo::demo
