/*
 * Assembles small pictures and recordings with the fixture builders and stores them as seeds for
 * two targets. For pic the mode byte chooses JPEG, MP4, WebM or header input; for pic_decode it
 * chooses between thumbnail and blur. Containers are built from the inside out, since a box or
 * element takes its finished contents, and some pieces are reused in several files.
 */
#include "pic/codec.h"
#include "pic_fixtures.h"
#include "seeds/seeds.h"

namespace zelvo::fuzz::seeds {

void Pictures(const std::filesystem::path& root) {
  using namespace pic::testing;
  Corpus c(root, "pic");
  Bytes jpeg = PatternJPEG(16, 16, 50);
  c.AddMode("jpeg", 0, jpeg);
  // The segments go into the same JPEG as above, so the two seeds differ in metadata and not in
  // the picture.
  c.AddMode("jpeg-exif", 0, WithSegments(jpeg, {ExifSegment(6, false), JFIFWithThumbnail()}));
  // A box type is four bytes. The one for the title is A9 6E 61 6D: its hex escape ends at the n,
  // which is no hex digit.
  Bytes mp4 = Concat(Box("ftyp", Concat(Lit("isom"), Bytes{0, 0, 2, 0}, Lit("isommp42"))),
                     Box("moov", {FullBox("mvhd", 0, 0, Bytes(96, 0)), Box("udta", {Box("\xA9nam", Lit("title"))})}),
                     Box("mdat", Lit("media bytes")));
  c.AddMode("mp4", 1, mp4);
  Bytes webm = Concat(Element(0x1A45DFA3, {UintElement(0x4286, 1), Element(0x4282, Lit("webm"))}),
                      Element(0x18538067, {Element(0x1549A966, {UintElement(0x2AD7B1, 1000000),
                                                                Element(0x7BA9, Lit("title"))}),
                                           Element(0x1F43B675, {UintElement(0xE7, 0), Element(0xA3, Bytes{0x81, 0, 0})})}));
  c.AddMode("webm", 2, webm);
  // Mode 3 takes headers of more than one format, so JPEG and PNG share it.
  c.AddMode("jpeg-header", 3, WithSegments(jpeg, {ExifSegment(3, true)}));
  c.AddMode("png-header", 3, PNGHeader(640, 480));

  // Recordings as phones write them: a track with its sample tables, a
  // fragment, boxes and segments over 4 KiB, sizes of every form.
  const Bytes samples(5000, 0x5a);
  // The sample tables have zero entries, so none points into the media data. The soun handler
  // makes this an audio track, and both recordings below reuse it.
  Bytes track = Box("trak", {FullBox("tkhd", 0, 3, Bytes(80, 0)),
                             Box("mdia", {FullBox("mdhd", 0, 0, Bytes(20, 0)),
                                          FullBox("hdlr", 0, 0, Concat(Bytes(4, 0), Lit("soun"), Bytes(13, 0))),
                                          Box("minf", {FullBox("smhd", 0, 0, Bytes(4, 0)),
                                                       Box("stbl", {FullBox("stsd", 0, 0, Bytes{0, 0, 0, 0}),
                                                                    FullBox("stts", 0, 0, Bytes{0, 0, 0, 0}),
                                                                    FullBox("stsz", 0, 0, Bytes(8, 0)),
                                                                    FullBox("stco", 0, 0, Bytes{0, 0, 0, 0})})})})});
  Bytes ftyp = Box("ftyp", Concat(Lit("isom"), Bytes{0, 0, 2, 0}, Lit("isommp42")));
  c.AddMode("mp4-track", 1,
            Concat(ftyp, Box("moov", {FullBox("mvhd", 0, 0, Bytes(96, 0)), track,
                                      Box("udta", {Box("meta", Lit("apple data"))})}),
                   Box("free", Bytes(16, 0)), Box("mdat", samples)));
  // The mvex box in moov announces fragments, and the moof describing one comes before its mdat.
  c.AddMode("mp4-fragment", 1,
            Concat(ftyp, Box("moov", {FullBox("mvhd", 0, 0, Bytes(96, 0)), track, Box("mvex", {FullBox("trex", 0, 0, Bytes(20, 0))})}),
                   Box("moof", {FullBox("mfhd", 0, 0, Bytes{0, 0, 0, 1}),
                                Box("traf", {FullBox("tfhd", 0, 0, Bytes{0, 0, 0, 1}), FullBox("trun", 0, 0, Bytes{0, 0, 0, 0})})}),
                   Box("mdat", samples)));
  Bytes ebml = Element(0x1A45DFA3, {UintElement(0x4286, 1), Element(0x4282, Lit("webm"))});
  Bytes info = Element(0x1549A966, {UintElement(0x2AD7B1, 1000000), Element(0x4D80, Lit("muxer")),
                                    Element(0x5741, Lit("writer"))});
  Bytes tracks = Element(0x1654AE6B, {Element(0xAE, {UintElement(0xD7, 1), UintElement(0x83, 2),
                                                     Element(0x86, Lit("A_OPUS"))})});
  Bytes tags = Element(0x1254C367, {Element(0x7373, {Element(0x67C8, {Element(0x45A3, Lit("TITLE")),
                                                                      Element(0x4487, Lit("x"))})})});
  // 0x81 is the number 1 in one-byte variable-length form, the track declared in tracks. Two bytes
  // of time and one of flags follow, then the samples.
  Bytes cluster = Element(0x1F43B675, {UintElement(0xE7, 0), Element(0xA3, Concat(Bytes{0x81, 0, 0, 0x80}, samples))});
  c.AddMode("webm-cluster", 2,
            Concat(ebml, OpenElement(0x18538067, Concat(Element(0x114D9B74, Bytes(12, 0)), info, tracks, tags, cluster))));
}

void PictureDecoding(const std::filesystem::path& root) {
  using namespace pic::testing;
  Corpus c(root, "pic_decode");
  c.AddMode("thumb-jpeg", 0, PatternJPEG(640, 360, 80));
  c.AddMode("thumb-jpeg-small", 0, PatternJPEG(8, 8, 50));
  c.AddMode("thumb-png", 0, EncodePNG(Pattern(400, 100)));
  Bytes region;
  for (int32_t v : {4, 4, 40, 30}) {
    // Writes big-endian: 40 becomes 00 00 00 28, and the four numbers make 16 bytes. Converting to
    // unsigned first keeps the sign out of the shift.
    for (int shift : {24, 16, 8, 0}) region.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> shift));
  }
  // A count byte, that many 16-byte regions, then the JPEG; the count has to match the regions
  // that follow.
  c.AddMode("blur-one-region", 1, Concat(Bytes{1}, region, PatternJPEG(64, 48, 80)));
  // The same region twice, so the second one covers an area already blurred.
  c.AddMode("blur-exif", 1, Concat(Bytes{2}, region, region, WithSegments(PatternJPEG(64, 48, 80), {ExifSegment(6, false)})));
  // With a count of zero the JPEG starts right after the mode and count bytes.
  c.AddMode("blur-none", 1, Concat(Bytes{0}, PatternJPEG(32, 32, 80)));
}

}  // namespace zelvo::fuzz::seeds
