/*
 * Finds the orientation value in a JPEG's Exif data and rearranges decoded pixels by such a value.
 * exifOrientation walks the segments to the first Exif block and passes its TIFF part to
 * tiffOrientation. Missing or malformed data gives 1, for which orient returns the picture
 * unchanged.
 */
#include "pic/orientation.h"

#include <cstring>
#include <utility>

namespace zelvo::pic {
namespace {

constexpr uint16_t kOrientationTag = 0x0112;

uint16_t read16(ByteView b, size_t at, bool little) {
  return little ? static_cast<uint16_t>(b[at] | b[at + 1] << 8) : ReadBigEndian<uint16_t>(b.subspan(at, 2));
}

uint32_t read32(ByteView b, size_t at, bool little) {
  if (!little) return ReadBigEndian<uint32_t>(b.subspan(at, 4));
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

}  // namespace

int tiffOrientation(ByteView tiff) {
  if (tiff.size() < 8) return 1;
  bool little = false;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    little = true;
  } else if (!(tiff[0] == 'M' && tiff[1] == 'M')) {
    return 1;
  }
  // Held in 64 bits so that adding to an offset near the 32-bit limit cannot wrap and slip past
  // the size checks.
  const uint64_t directory = read32(tiff, 4, little);
  if (directory < 8 || tiff.size() < directory + 2) return 1;
  const unsigned entries = read16(tiff, directory, little);
  for (unsigned i = 0; i < entries; ++i) {
    const uint64_t entry = directory + 2 + 12 * static_cast<uint64_t>(i);
    if (entry + 12 > tiff.size()) return 1;
    if (read16(tiff, entry, little) != kOrientationTag) continue;
    // A 16-bit value sits in the first two bytes of the entry's 4-byte value field in either byte
    // order, so no 32-bit read is needed.
    const int value = read16(tiff, entry + 8, little);
    return value >= 1 && value <= 8 ? value : 1;
  }
  return 1;
}

int exifOrientation(ByteView jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return 1;
  size_t pos = 2;
  while (jpeg.size() - pos >= 4) {
    if (jpeg[pos] != 0xFF) return 1;
    const uint8_t marker = jpeg[pos + 1];
    if (marker == 0xDA || marker == 0xD9) return 1;
    // The length counts its own two bytes but not the marker: 16 means 14 bytes of payload and the
    // next marker 18 bytes on.
    const size_t length = ReadBigEndian<uint16_t>(jpeg.subspan(pos + 2, 2));
    if (length < 2 || pos + 2 + length > jpeg.size()) return 1;
    ByteView payload = jpeg.subspan(pos + 4, length - 2);
    if (marker == 0xE1 && payload.size() > 14 && std::memcmp(payload.data(), "Exif\0\0", 6) == 0) {
      return tiffOrientation(payload.subspan(6));
    }
    pos += 2 + length;
  }
  return 1;
}

Image orient(Image image, int orientation) {
  const int w = image.width;
  const int h = image.height;
  const auto copyPixel = [](uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 4); };
  switch (orientation) {
    case 3:
    case 4: {
      Image out(w, h);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) copyPixel(out.At(w - 1 - x, h - 1 - y), image.At(x, y));
      }
      return out;
    }
    case 5:
    case 6: {
      // A quarter turn swaps the sides. With orientation 6, a 3 × 2 picture becomes 2 × 3 and its
      // pixel (0, 0) moves to (1, 0).
      Image out(h, w);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) copyPixel(out.At(h - 1 - y, x), image.At(x, y));
      }
      return out;
    }
    case 7:
    case 8: {
      Image out(h, w);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) copyPixel(out.At(y, w - 1 - x), image.At(x, y));
      }
      return out;
    }
    default:
      return image;
  }
}

}  // namespace zelvo::pic
