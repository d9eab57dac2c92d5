// What photo preparation reads of pictures and recordings from outside: the
// metadata cleaners and the image headers. The first input byte picks the
// path:
//   0  a JPEG, cleaned; cleaning the result again changes nothing;
//   1  an MP4 recording, cleaned: same length, and cleaning again changes
//      nothing;
//   2  a WebM recording, cleaned as MP4 is;
//   3  the size a JPEG's or PNG's header records, and the EXIF orientation
//      of a JPEG or a bare TIFF block.
// Pictures are not decoded here: decoding is the image library's own.
#include "pic/clean.h"
#include "pic/codec.h"
#include "pic/orientation.h"
#include "support/fixtures.h"

using namespace zelvo;

namespace {

using Cleaner = Result<Bytes> (*)(ByteView);

void Clean(Cleaner clean, ByteView in, bool same_length) {
  Result<Bytes> once = clean(in);
  if (!once) return;
  if (same_length) fuzz::Check(once->size() == in.size(), "a cleaned recording keeps its length");
  Result<Bytes> twice = clean(*once);
  fuzz::Check(twice.has_value() && *twice == *once, "cleaning a cleaned file changes nothing");
}

void Headers(ByteView in) {
  (void)pic::Sniff(in);
  (void)pic::JPEGSize(in);
  (void)pic::PNGSize(in);
  int jpeg = pic::exifOrientation(in);
  int tiff = pic::tiffOrientation(in);
  fuzz::Check(jpeg >= 1 && jpeg <= 8 && tiff >= 1 && tiff <= 8, "an orientation is one of the eight");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ByteView in = fuzz::InputBytes(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: Clean(pic::clean::JPEG, in, false); break;
    case 1: Clean(pic::clean::MP4, in, true); break;
    case 2: Clean(pic::clean::WebM, in, true); break;
    case 3: Headers(in); break;
  }
  return 0;
}
