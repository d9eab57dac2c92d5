#include "pic/codec.h"
#include "pic_fixtures.h"
#include "seeds/seeds.h"

namespace zelvo::fuzz::seeds {

void Pictures(const std::filesystem::path& root) {
  using namespace pic::testing;
  Corpus c(root, "pic");
  Bytes jpeg = PatternJPEG(16, 16, 50);
  c.AddMode("jpeg", 0, jpeg);
  c.AddMode("jpeg-exif", 0, WithSegments(jpeg, {ExifSegment(6, false), JFIFWithThumbnail()}));
  Bytes mp4 = Concat(Box("ftyp", Concat(Lit("isom"), Bytes{0, 0, 2, 0}, Lit("isommp42"))),
                     Box("moov", {FullBox("mvhd", 0, 0, Bytes(96, 0)), Box("udta", {Box("\xA9nam", Lit("title"))})}),
                     Box("mdat", Lit("media bytes")));
  c.AddMode("mp4", 1, mp4);
  Bytes webm = Concat(Element(0x1A45DFA3, {UintElement(0x4286, 1), Element(0x4282, Lit("webm"))}),
                      Element(0x18538067, {Element(0x1549A966, {UintElement(0x2AD7B1, 1000000),
                                                                Element(0x7BA9, Lit("title"))}),
                                           Element(0x1F43B675, {UintElement(0xE7, 0), Element(0xA3, Bytes{0x81, 0, 0})})}));
  c.AddMode("webm", 2, webm);
  c.AddMode("jpeg-header", 3, WithSegments(jpeg, {ExifSegment(3, true)}));
  c.AddMode("png-header", 3, PNGHeader(640, 480));
}

}  // namespace zelvo::fuzz::seeds
