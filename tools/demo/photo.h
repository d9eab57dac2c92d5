// The photo the run sends: a small JPEG carrying a camera's metadata (an
// EXIF block naming the camera and a comment), both holding `marker`, so
// the copy that arrives shows whether the metadata was cleaned away.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/error.h"

namespace zelvo::demo {

Result<Bytes> PhotoWithMetadata(std::string_view marker);

// Whether `jpeg` is a JPEG that decodes and keeps no EXIF block and no
// comment; the error says what is wrong.
Status CheckCleanPhoto(ByteView jpeg, int width, int height);

inline constexpr int kPhotoWidth = 96;
inline constexpr int kPhotoHeight = 64;

}  // namespace zelvo::demo
