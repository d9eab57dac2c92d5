// Pictures and recordings built in code for the picture tests: JPEGs with
// every kind of metadata a camera writes, PNGs, crafted headers, and MP4
// and WebM files made box by box and element by element.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "pic/image.h"

namespace zelvo::pic::testing {

// A picture whose every pixel differs from its neighbours (a colour ramp
// with a checker pattern), so turns and moves are visible.
Image Pattern(int width, int height);

// A picture of one colour.
Image Solid(int width, int height, uint8_t r, uint8_t g, uint8_t b);

// The pattern encoded as a baseline JPEG (libjpeg-turbo writes SOI, a JFIF
// APP0, tables, one scan, EOI).
Bytes PatternJPEG(int width, int height, int quality = 90);

// The PNG of a picture.
Bytes EncodePNG(const Image& image);

// One marker segment: FF, marker, 16-bit length, payload.
Bytes Segment(uint8_t marker, ByteView payload);

// The JPEG with the segments put right after its SOI, and any JFIF APP0 it
// had removed.
Bytes WithSegments(ByteView jpeg, std::initializer_list<Bytes> segments);

// The bytes of the JPEG from its first segment after the JFIF APP0 to its
// end: tables, frame, scan and EOI, the part a cleaner must keep as is.
ByteView ImageData(ByteView jpeg);

// An APP1 EXIF segment whose first directory holds a camera model, a date,
// a GPS pointer and, unless `orientation` is kNoOrientationTag, the
// orientation tag with that value.
inline constexpr int kNoOrientationTag = -1;
Bytes ExifSegment(int orientation, bool little_endian);

// An APP0 JFIF segment of version 1.02, 300 × 300 dots per inch, with a
// 2 × 1 thumbnail.
Bytes JFIFWithThumbnail();

// The JPEG with its frame header claiming the given size (nothing else
// changes, so only a header reader believes it).
Bytes WithClaimedSize(ByteView jpeg, uint16_t width, uint16_t height);

// A PNG holding only a signature and a header chunk claiming the size.
Bytes PNGHeader(uint32_t width, uint32_t height);

// MP4 boxes: a box, a box with a 64-bit size, a full box (version, flags).
Bytes Box(std::string_view type, ByteView body);
Bytes Box(std::string_view type, std::initializer_list<Bytes> children);
Bytes FullBox(std::string_view type, uint8_t version, uint32_t flags, ByteView rest);

// WebM elements: an element with the smallest size field that holds its
// body, one with an open size, and an unsigned integer element.
Bytes Element(uint32_t id, ByteView body);
Bytes Element(uint32_t id, std::initializer_list<Bytes> children);
Bytes OpenElement(uint32_t id, ByteView body);
Bytes UintElement(uint32_t id, uint64_t value);

// The bytes of a string literal, embedded zero bytes included, without its
// terminating zero.
template <size_t N>
ByteView Lit(const char (&s)[N]) {
  return {reinterpret_cast<const uint8_t*>(s), N - 1};
}

// Success when the result is a failure that is, or wraps, `expected`.
template <class T>
::testing::AssertionResult FailsWith(const Result<T>& result, const Error& expected) {
  if (result.has_value()) return ::testing::AssertionFailure() << "succeeded";
  if (!result.error().Is(expected)) return ::testing::AssertionFailure() << "failed with " << result.error().Message();
  return ::testing::AssertionSuccess();
}

// Where `needle` first occurs in `hay`, or npos.
size_t Find(ByteView hay, ByteView needle);
inline size_t Find(ByteView hay, std::string_view needle) { return Find(hay, AsBytes(needle)); }

}  // namespace zelvo::pic::testing
