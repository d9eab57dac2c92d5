// The EXIF orientation of a camera photo and turning a picture upright by it.
// Pure functions; safe for concurrent use.
#pragma once

#include "base/bytes.h"
#include "pic/image.h"

namespace zelvo::pic {

// The orientation (1 to 8) in the first EXIF block of a JPEG, found by
// walking its segments up to the first scan; 1 (upright) whenever nothing
// usable is found. Never fails.
int exifOrientation(ByteView jpeg);

// The orientation (1 to 8) in the first image directory of a TIFF structure
// (the body of an EXIF block after "Exif\0\0"); 1 when there is none or it is
// out of range. Never fails.
int tiffOrientation(ByteView tiff);

// The picture turned upright for the orientation: 3 and 4 a half turn, 5 and
// 6 a quarter turn clockwise, 7 and 8 a quarter turn counter-clockwise; the
// mirrored forms are turned as their rotation alone. Any other value returns
// the picture unchanged.
Image orient(Image image, int orientation);

}  // namespace zelvo::pic
