// Hiding regions of a photo before it is sent: each region is pixelated on a
// 6 × 6 grid, box-blurred across and down, and sprinkled with random noise,
// so that neither the original nor a sharpened copy can be recovered.
//
// Pure functions of their input apart from the noise, which is read from the
// system's secure random source; safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "pic/image.h"

namespace zelvo::pic {

inline constexpr size_t kMostRegions = 20;
inline constexpr int kBlurredQuality = 85;

// Decodes a JPEG (within the pixel budget of codec.h), turns it upright by
// its EXIF orientation, blurs the regions (given in the upright picture's
// coordinates; parts outside the picture are cut off) and encodes it again
// at quality 85 without any metadata.
// Fails with ErrTooManyRegions for more than kMostRegions regions before
// the bytes are looked at, and passes on the codec's errors.
Result<Bytes> BlurJPEG(ByteView jpeg, std::span<const Region> regions);

// A blurred copy of the picture; `image` is not changed. Regions are clipped
// to the picture; empty ones are skipped.
Image Blur(const Image& image, std::span<const Region> regions);

// Blurs one region in place; `r` must lie inside the picture and not be
// empty (Clip gives such regions). The region's pixels get alpha 255.
void blurRect(Image& image, const Region& r);

// The region buffer: three channel values (red, green, blue) per pixel of a
// region, rows top to bottom. Every value the blur computes is a mean of
// 8-bit values, so one byte holds it exactly; that keeps the buffer of a
// region as large as the photo at three bytes a pixel.
using RegionBuffer = std::vector<uint8_t>;

enum class Direction { kAcross, kDown };

// The first step of blurRect: every pixel of the region (inside the picture)
// takes the mean, rounded down, of the 6 × 6 grid cell it falls in.
RegionBuffer pixelate(const Image& image, const Region& r);

// The box radius for a w × h region: its shorter side / 12, at least 1.
size_t blurRadius(size_t w, size_t h);

// One box-blur pass of the given radius (at least 1) along rows (kAcross) or
// columns (kDown) of a w × h buffer: every value becomes the mean, rounded
// down, of the values within the radius that lie inside its line. Linear in
// the buffer's size whatever the radius.
RegionBuffer boxPass(const RegionBuffer& in, size_t w, size_t h, size_t radius, Direction direction);

}  // namespace zelvo::pic
