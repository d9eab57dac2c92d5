// Decoding pictures from contacts: the thumbnail made for each photo of the
// history a newly linked device receives, and the blur that hides regions
// of a photo. The first input byte picks the path:
//   even  the rest is a picture (JPEG or PNG) made into a thumbnail;
//   odd   the next byte gives the number of regions (up to one more than
//         allowed), 16 bytes each follow (four 32-bit coordinates), and the
//         rest is the JPEG blurred.
// Properties: a thumbnail fits 320 × 320 and decodes to its stated size; a
// blurred photo decodes as a JPEG; too many regions are refused.
// Pictures declaring more than 4 megapixels are skipped: the decoders'
// 100-megapixel budget is theirs to keep, and such inputs would only slow
// the search.
#include <cstdint>
#include <vector>

#include "pic/blur.h"
#include "pic/codec.h"
#include "pic/thumb.h"
#include "support/fixtures.h"

using namespace zelvo;

namespace {

constexpr uint64_t kMostPixels = 4'000'000;

bool Small(ByteView in) {
  Result<pic::ImageSize> size = pic::Sniff(in) == pic::Format::kPNG ? pic::PNGSize(in) : pic::JPEGSize(in);
  return !size || static_cast<uint64_t>(size->width) * static_cast<uint64_t>(size->height) <= kMostPixels;
}

void Thumbnail(ByteView in) {
  if (!Small(in)) return;
  Result<pic::Thumbnail> t = pic::Thumb(in);
  if (!t) return;
  fuzz::Check(t->width >= 1 && t->height >= 1 && t->width <= pic::kThumbBox && t->height <= pic::kThumbBox,
              "a thumbnail fits its box");
  Result<pic::Image> back = pic::DecodeJPEG(t->jpeg);
  fuzz::Check(back && back->width == t->width && back->height == t->height, "a thumbnail decodes to its size");
}

int32_t Int32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]});
}

void Blurred(ByteView in) {
  if (in.empty()) return;
  const size_t count = in[0] % (pic::kMostRegions + 2);
  in = in.subspan(1);
  std::vector<pic::Region> regions;
  for (size_t i = 0; i < count && in.size() >= 16; ++i, in = in.subspan(16)) {
    regions.push_back({Int32(in.data()), Int32(in.data() + 4), Int32(in.data() + 8), Int32(in.data() + 12)});
  }
  if (!Small(in)) return;
  Result<Bytes> out = pic::BlurJPEG(in, regions);
  if (regions.size() > pic::kMostRegions) fuzz::Check(!out, "too many regions are refused");
  if (!out) return;
  fuzz::Check(pic::DecodeJPEG(*out).has_value(), "a blurred photo decodes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ByteView in = fuzz::InputBytes(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    Thumbnail(in);
  } else {
    Blurred(in);
  }
  return 0;
}
