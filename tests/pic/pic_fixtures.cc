/*
 * Builds the test inputs byte by byte, so that a test knows exactly what its file contains.
 * Pictures start as generated pixels and go through the real encoders, and the JPEG helpers then
 * splice in segments or overwrite the frame size. The builders for segments, boxes and elements
 * work from the inside out: a finished body is passed in, and its length is computed for the
 * header. Encoder failures and a missing frame header throw, since a test cannot go on without its
 * input.
 */
#include "pic_fixtures.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "pic/codec.h"

namespace zelvo::pic::testing {
namespace {

class TiffWriter {
 public:
  explicit TiffWriter(bool little) : little_(little) {}
  void u16(uint16_t v) {
    if (little_) {
      out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
    } else {
      AppendBigEndian(out, v);
    }
  }
  void u32(uint32_t v) {
    if (little_) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    } else {
      AppendBigEndian(out, v);
    }
  }
  // Writes 12 bytes. A single SHORT (type 3) belongs in the first two bytes of the four-byte value
  // field: big-endian 6 must be 00 06 00 00, whereas u32 would write 00 00 00 06 and a reader
  // would see 0.
  void entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value_or_offset) {
    u16(tag);
    u16(type);
    u32(count);
    if (type == 3 && count == 1) {
      u16(static_cast<uint16_t>(value_or_offset));
      u16(0);
    } else {
      u32(value_or_offset);
    }
  }
  Bytes out;

 private:
  bool little_;
};

}  // namespace

Image Pattern(int width, int height) {
  Image image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = image.At(x, y);
      const bool dark = ((x / 8) + (y / 8)) % 2 == 0;
      // The ramp runs from 0 to 255 across the width; the max keeps a picture one pixel wide from
      // dividing by zero.
      p[0] = static_cast<uint8_t>(x * 255 / std::max(width - 1, 1));
      p[1] = static_cast<uint8_t>(y * 255 / std::max(height - 1, 1));
      p[2] = dark ? 40 : 210;
      p[3] = 255;
    }
  }
  return image;
}

Image Solid(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  Image image(width, height);
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = r;
    image.pixels[i + 1] = g;
    image.pixels[i + 2] = b;
    image.pixels[i + 3] = 255;
  }
  return image;
}

Bytes PatternJPEG(int width, int height, int quality) {
  auto jpeg = EncodeJPEG(Pattern(width, height), quality);
  if (!jpeg) throw std::runtime_error(jpeg.error().Message());
  return *jpeg;
}

Bytes EncodePNG(const Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer, libpng only reports the size needed; the second call writes the file and
  // updates `size` to the bytes used.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
    throw std::runtime_error(png.message);
  }
  Bytes out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    throw std::runtime_error(png.message);
  }
  out.resize(size);
  return out;
}

Bytes Segment(uint8_t marker, ByteView payload) {
  Bytes out{0xFF, marker};
  // The length counts its own two bytes but not FF and the marker, so the payload may have at most
  // 65533 bytes.
  AppendBigEndian(out, static_cast<uint16_t>(payload.size() + 2));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

ByteView ImageData(ByteView jpeg) {
  size_t pos = 2;
  // An APP0 of length 16 moves pos from 2 to 2 + 2 + 16 = 20. The result is a view into `jpeg`,
  // which must outlive it.
  if (jpeg[pos + 1] == 0xE0) pos += 2 + ReadBigEndian<uint16_t>(jpeg.subspan(pos + 2, 2));
  return jpeg.subspan(pos);
}

Bytes WithSegments(ByteView jpeg, std::initializer_list<Bytes> segments) {
  Bytes out{0xFF, 0xD8};
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  ByteView rest = ImageData(jpeg);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

Bytes ExifSegment(int orientation, bool little_endian) {
  // The explicit lengths take in the terminating zero, which TIFF strings count.
  static constexpr std::string_view kModel("SecretCam X", 12);
  static constexpr std::string_view kDate("2026:12:14 10:00:00", 20);
  TiffWriter t(little_endian);
  t.out.insert(t.out.end(),
               {static_cast<uint8_t>(little_endian ? 'I' : 'M'), static_cast<uint8_t>(little_endian ? 'I' : 'M')});
  t.u16(42);
  t.u32(8);
  const uint16_t entries = orientation != kNoOrientationTag ? 4 : 3;
  // Header, entry count, entries and next-directory offset come first. Four entries put the model
  // at 8 + 2 + 48 + 4 = 62, the date at 74 and the GPS directory at 94. The writes below must keep
  // this order, or the offsets point at the wrong data.
  const uint32_t data_at = 8 + 2 + 12 * entries + 4;
  const uint32_t model_at = data_at;
  const uint32_t date_at = model_at + static_cast<uint32_t>(kModel.size());
  const uint32_t gps_at = date_at + static_cast<uint32_t>(kDate.size());
  t.u16(entries);
  t.entry(0x0110, 2, static_cast<uint32_t>(kModel.size()), model_at);
  if (orientation != kNoOrientationTag) t.entry(0x0112, 3, 1, static_cast<uint32_t>(orientation));
  t.entry(0x0132, 2, static_cast<uint32_t>(kDate.size()), date_at);
  t.entry(0x8825, 4, 1, gps_at);
  t.u32(0);
  t.out.insert(t.out.end(), kModel.begin(), kModel.end());
  t.out.insert(t.out.end(), kDate.begin(), kDate.end());
  t.u16(1);
  t.entry(0x0001, 2, 2, 0);  // GPS latitude reference
  // Two characters fit in the value field itself. They are copied over it as bytes because u32
  // would reverse them in one of the byte orders.
  std::memcpy(&t.out[t.out.size() - 4], "N\0\0\0", 4);
  t.u32(0);
  // TIFF offsets count from the byte-order mark, so this prefix is added only after they are
  // fixed.
  Bytes payload = ToBytes(std::string_view("Exif\0\0", 6));
  payload.insert(payload.end(), t.out.begin(), t.out.end());
  return Segment(0xE1, payload);
}

Bytes JFIFWithThumbnail() {
  Bytes payload = ToBytes(std::string_view("JFIF\0", 5));
  // The final 2 and 1 are the thumbnail's width and height and must match the six pixel bytes that
  // follow.
  payload.insert(payload.end(), {0x01, 0x02, 0x01, 0x01, 0x2C, 0x01, 0x2C, 0x02, 0x01});
  payload.insert(payload.end(), {0xAA, 0xBB, 0xCC, 0x11, 0x22, 0x33});  // the thumbnail's two RGB pixels
  return Segment(0xE0, payload);
}

Bytes WithClaimedSize(ByteView jpeg, uint16_t width, uint16_t height) {
  Bytes out = ToBytes(jpeg);
  // Takes the first FF C0 pair without walking the segments. Height comes before width, at offsets
  // 5 and 7, and the bound keeps these writes inside the buffer.
  for (size_t i = 2; i + 9 < out.size(); ++i) {
    if (out[i] == 0xFF && out[i + 1] == 0xC0) {
      out[i + 5] = static_cast<uint8_t>(height >> 8);
      out[i + 6] = static_cast<uint8_t>(height);
      out[i + 7] = static_cast<uint8_t>(width >> 8);
      out[i + 8] = static_cast<uint8_t>(width);
      return out;
    }
  }
  throw std::runtime_error("no baseline frame header");
}

Bytes PNGHeader(uint32_t width, uint32_t height) {
  Bytes out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Type and data are collected separately because the CRC covers both but not the length, while
  // the length, 13, counts the data alone.
  Bytes chunk = ToBytes(std::string_view("IHDR"));
  AppendBigEndian(chunk, width);
  AppendBigEndian(chunk, height);
  chunk.insert(chunk.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, no interlace
  AppendBigEndian(out, uint32_t{13});
  out.insert(out.end(), chunk.begin(), chunk.end());
  AppendBigEndian(out, static_cast<uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size()))));
  return out;
}

Bytes Box(std::string_view type, ByteView body) {
  Bytes out;
  // The size includes the eight header bytes, so an empty box says 8.
  AppendBigEndian(out, static_cast<uint32_t>(8 + body.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes Box(std::string_view type, std::initializer_list<Bytes> children) {
  Bytes body;
  for (const Bytes& c : children) body.insert(body.end(), c.begin(), c.end());
  return Box(type, body);
}

Bytes FullBox(std::string_view type, uint8_t version, uint32_t flags, ByteView rest) {
  Bytes body{version};
  body.push_back(static_cast<uint8_t>(flags >> 16));
  body.push_back(static_cast<uint8_t>(flags >> 8));
  body.push_back(static_cast<uint8_t>(flags));
  body.insert(body.end(), rest.begin(), rest.end());
  return Box(type, body);
}

namespace {

// Drops leading zero bytes only: 0x4286 is written as 42 86, and a zero after the first nonzero
// byte is kept.
void appendId(Bytes& out, uint32_t id) {
  bool started = false;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const uint8_t b = static_cast<uint8_t>(id >> shift);
    if (b != 0 || started) {
      out.push_back(b);
      started = true;
    }
  }
}

}  // namespace

Bytes Element(uint32_t id, ByteView body) {
  Bytes out;
  appendId(out, id);
  // A size field of n bytes holds 7n bits, and all ones is reserved for an open size. So 126 fits
  // in one byte (FE), while 127 needs two (40 7F).
  size_t length = 1;
  while (body.size() >= (uint64_t{1} << (7 * length)) - 1) ++length;
  for (size_t i = length; i-- > 0;) {
    uint8_t b = static_cast<uint8_t>(body.size() >> (8 * i));
    if (i == length - 1) b |= static_cast<uint8_t>(0x80 >> (length - 1));
    out.push_back(b);
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes Element(uint32_t id, std::initializer_list<Bytes> children) {
  Bytes body;
  for (const Bytes& c : children) body.insert(body.end(), c.begin(), c.end());
  return Element(id, body);
}

Bytes OpenElement(uint32_t id, ByteView body) {
  Bytes out;
  appendId(out, id);
  out.insert(out.end(), {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes UintElement(uint32_t id, uint64_t value) {
  Bytes body;
  // The value goes in at its full 64 bits, so even a small number gets an eight-byte body.
  AppendBigEndian(body, value);
  return Element(id, body);
}

size_t Find(ByteView hay, ByteView needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
  return it == hay.end() ? std::string::npos : static_cast<size_t>(it - hay.begin());
}

}  // namespace zelvo::pic::testing
