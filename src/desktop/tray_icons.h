// The tray's three pictures made from the program icon (plain, with the
// red unread dot, grey with a padlock for a locked session), the scaling
// they share with the notification icon, and PNG encoding.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

#include "base/bytes.h"
#include "base/error.h"
#include "pic/image.h"

namespace zelvo::desktop {

using Rgba = std::array<uint8_t, 4>;

// The size of the tray pictures, in pixels.
inline constexpr int kTraySize = 32;
// The notification icon written to "icon.png" in the data root.
inline constexpr int kToastIconSize = 128;
inline constexpr Rgba kDotColour{229, 57, 53, 255};
inline constexpr Rgba kPadlockColour{33, 33, 33, 255};

// An n by n picture of the whole of `src`, resampled with the Catmull-Rom
// cubic kernel (widened when shrinking, so every source pixel counts).
// Colours are filtered premultiplied by alpha. An empty source gives a
// transparent picture.
pic::Image Scale(const pic::Image& src, int n);

// Paints every pixel within `r` of (cx, cy) ((x-cx)² + (y-cy)² ≤ r²).
void Disc(pic::Image& img, int cx, int cy, int r, Rgba colour);
// Each pixel becomes (g, g, g, A) with g = (30R + 59G + 11B) / 100.
void Grey(pic::Image& img);
// A padlock on a white backing in the picture's lower right corner.
void Padlock(pic::Image& img, Rgba colour);

struct TrayPictures {
  pic::Image plain, dot, locked;
};
// The three 32-pixel tray pictures of `icon`.
TrayPictures MakeTrayPictures(const pic::Image& icon);

// The picture as a PNG (8-bit RGBA, no interlacing).
Result<Bytes> EncodePNG(const pic::Image& img);

// Writes `icon` scaled to 128 by 128 as "icon.png" in `folder`, mode 0644,
// and returns its path.
Result<std::filesystem::path> WriteToastIcon(const pic::Image& icon, const std::filesystem::path& folder);

}  // namespace zelvo::desktop
