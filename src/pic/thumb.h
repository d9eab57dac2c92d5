// Small previews of photos (sent to a newly linked device for each photo of
// the history). Photos may come from contacts, so the decoders' pixel budget
// applies. Pure function; safe for concurrent use.
#pragma once

#include "base/bytes.h"
#include "base/error.h"
#include "pic/image.h"

namespace zelvo::pic {

inline constexpr int kThumbBox = 320;
inline constexpr int kThumbQuality = 60;

struct Thumbnail {
  Bytes jpeg;
  int width = 0;
  int height = 0;
};

// A JPEG at quality 60 of the picture (JPEG or PNG, told apart by content)
// shrunk to fit 320 × 320 with its proportions, each side at least 1 pixel;
// smaller pictures keep their size. Fails with the codec's errors (an
// unknown format is a JPEG decoding error, as the JPEG decoder reports it).
Result<Thumbnail> Thumb(ByteView data);

// The picture scaled to w × h by bilinear interpolation between the four
// source pixels nearest each target pixel's centre.
Image scaleBilinear(const Image& source, int w, int h);

}  // namespace zelvo::pic
