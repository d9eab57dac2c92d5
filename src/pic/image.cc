/*
 * Intersects a region with the picture's bounds; an empty or reversed result becomes the all-zero
 * Region.
 */
#include "pic/image.h"

#include <algorithm>

namespace zelvo::pic {

Region Clip(const Region& r, int width, int height) {
  Region c{std::max<int64_t>(r.min_x, 0), std::max<int64_t>(r.min_y, 0), std::min<int64_t>(r.max_x, width),
           std::min<int64_t>(r.max_y, height)};
  if (c.Empty()) return {};
  return c;
}

}  // namespace zelvo::pic
