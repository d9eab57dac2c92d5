/*
 * Makes a small JPEG preview from encoded picture data. The target size comes from the original
 * dimensions; the decoded picture is resampled only if its own size differs, then encoded again.
 * An error from any codec step ends the work and is passed on unchanged.
 */
#include "pic/thumb.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "pic/codec.h"

namespace zelvo::pic {
namespace {

// The target size: the longer side brought down to the box, the other in
// proportion (rounded down), neither below 1.
ImageSize fitBox(int width, int height) {
  const int64_t longer = std::max(width, height);
  if (longer <= kThumbBox) return {width, height};
  // The product is taken in 64 bits because a side times 320 can overflow an int. 4000 × 3000
  // becomes 320 × 240; for 10000 × 10 the short side comes to 0 and is raised to 1.
  return {static_cast<int>(std::max<int64_t>(int64_t{width} * kThumbBox / longer, 1)),
          static_cast<int>(std::max<int64_t>(int64_t{height} * kThumbBox / longer, 1))};
}

struct Decoded {
  Image image;
  ImageSize original;
};

// A JPEG is decoded at a reduced scale that still covers the target.
Result<Decoded> decodeForThumb(ByteView data) {
  if (Sniff(data) == Format::kPNG) {
    auto png = DecodePNG(data);
    if (!png) return Fail(png.error());
    // Read before the next line moves the picture out of png.
    const ImageSize original{png->width, png->height};
    return Decoded{std::move(*png), original};
  }
  auto size = JPEGSize(data);
  if (!size) return Fail(size.error());
  const ImageSize target = fitBox(size->width, size->height);
  auto jpeg = DecodeJPEGAtLeast(data, target.width, target.height);
  if (!jpeg) return Fail(jpeg.error());
  return Decoded{std::move(*jpeg), *size};
}

}  // namespace

Image scaleBilinear(const Image& source, int w, int h) {
  Image out(w, h);
  const double sx = static_cast<double>(source.width) / w;
  const double sy = static_cast<double>(source.height) / h;
  for (int y = 0; y < h; ++y) {
    // Maps the target row's centre into the source: going from 640 rows to 320, row 0 lands at
    // 0.5, midway between source rows 0 and 1. The clamp holds edge rows inside the picture, so
    // the source must not be empty.
    const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, source.height - 1.0);
    const int y0 = static_cast<int>(fy);
    const int y1 = std::min(y0 + 1, source.height - 1);
    const double wy = fy - y0;
    for (int x = 0; x < w; ++x) {
      const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, source.width - 1.0);
      const int x0 = static_cast<int>(fx);
      const int x1 = std::min(x0 + 1, source.width - 1);
      const double wx = fx - x0;
      const uint8_t* p00 = source.At(x0, y0);
      const uint8_t* p10 = source.At(x1, y0);
      const uint8_t* p01 = source.At(x0, y1);
      const uint8_t* p11 = source.At(x1, y1);
      uint8_t* o = out.At(x, y);
      for (int c = 0; c < 4; ++c) {
        const double top = p00[c] + (p10[c] - p00[c]) * wx;
        const double bottom = p01[c] + (p11[c] - p01[c]) * wx;
        // A blend of values from 0 to 255 stays in that range, so the rounded result fits the
        // byte.
        o[c] = static_cast<uint8_t>(std::lround(top + (bottom - top) * wy));
      }
    }
  }
  return out;
}

Result<Thumbnail> Thumb(ByteView data) {
  auto decoded = decodeForThumb(data);
  if (!decoded) return Fail(decoded.error());
  // The target follows from the original size: a reduced-scale decode
  // rounds its sides up and would shift the proportions.
  const ImageSize target = fitBox(decoded->original.width, decoded->original.height);
  Image& source = decoded->image;
  Image scaled = source.width == target.width && source.height == target.height
                     ? std::move(source)
                     : scaleBilinear(source, target.width, target.height);
  auto jpeg = EncodeJPEG(scaled, kThumbQuality);
  if (!jpeg) return Fail(jpeg.error());
  return Thumbnail{std::move(*jpeg), target.width, target.height};
}

}  // namespace zelvo::pic
