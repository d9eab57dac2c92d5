// The working picture of photo preparation: an 8-bit RGBA image whose
// bounds start at (0, 0), and the rectangles that mark regions of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelvo::pic {

// Four bytes per pixel (red, green, blue, alpha), rows top to bottom with no
// padding. A plain value: copy it to copy the picture.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;

  Image() = default;
  // A fully transparent black picture of the given size.
  Image(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 4) {}

  uint8_t* At(int x, int y) { return pixels.data() + (static_cast<size_t>(y) * width + x) * 4; }
  const uint8_t* At(int x, int y) const { return pixels.data() + (static_cast<size_t>(y) * width + x) * 4; }
};

// An axis-aligned rectangle of pixel coordinates; max is exclusive. The
// coordinates come from the user's marks and may lie anywhere, even beyond
// the picture or reversed.
struct Region {
  int64_t min_x = 0;
  int64_t min_y = 0;
  int64_t max_x = 0;
  int64_t max_y = 0;

  // Unsigned, so that the extremes of the coordinate range cannot overflow.
  uint64_t Width() const { return max_x > min_x ? static_cast<uint64_t>(max_x) - static_cast<uint64_t>(min_x) : 0; }
  uint64_t Height() const { return max_y > min_y ? static_cast<uint64_t>(max_y) - static_cast<uint64_t>(min_y) : 0; }
  bool Empty() const { return Width() == 0 || Height() == 0; }
  bool operator==(const Region&) const = default;
};

// The part of `r` inside a picture of the given size; empty when none is.
Region Clip(const Region& r, int width, int height);

}  // namespace zelvo::pic
