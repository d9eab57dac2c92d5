// Decoding and encoding of the picture formats photo preparation reads
// (JPEG through libjpeg-turbo, PNG through libpng) into 8-bit RGBA images.
//
// Pictures come from contacts as well as from the user, so every decoder
// reads the header first and refuses a picture above the pixel budget before
// it allocates anything for the pixels. Every function is a pure function of
// its input and safe for concurrent use.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/error.h"
#include "pic/image.h"

namespace zelvo::pic {

// The most pixels a picture may hold to be decoded (100 megapixels, 400 MB
// as RGBA). Larger headers fail with ErrTooLarge before decoding.
inline constexpr uint64_t kMaxPixels = 100'000'000;

struct ImageSize {
  int width = 0;
  int height = 0;
};

enum class Format { kJPEG, kPNG, kUnknown };

// The format the bytes start like (the JPEG or PNG signature).
Format Sniff(ByteView data);

// The size recorded in a JPEG's frame header or a PNG's header chunk,
// without decoding any pixels. Fails with the library's error for a damaged
// header, ErrBadSize for a zero size and ErrTooLarge above kMaxPixels.
Result<ImageSize> JPEGSize(ByteView jpeg);
Result<ImageSize> PNGSize(ByteView png);

// Decodes a whole JPEG or PNG after the size check above. Any damage the
// library notices, including warnings about corrupt data, is an error with
// its message ("jpeg: ..." or "png: ...").
Result<Image> DecodeJPEG(ByteView jpeg);
Result<Image> DecodePNG(ByteView png);

// Decodes a JPEG at the smallest of its decoder's reduced scales (1/8 to 1)
// that is still at least `min_width` × `min_height`: the inverse DCT does the
// bulk of a large reduction, so a thumbnail never holds the whole picture.
Result<Image> DecodeJPEGAtLeast(ByteView jpeg, int min_width, int min_height);

// Encodes the picture as a baseline JPEG with 4:2:0 chroma at the given
// quality (1 to 100); alpha is dropped. No metadata is written.
Result<Bytes> EncodeJPEG(const Image& image, int quality);

}  // namespace zelvo::pic
