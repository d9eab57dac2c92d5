/*
 * Checks the WebM cleaner on recordings assembled element by element. A cleaned recording must
 * keep its length, with what has to go overwritten in place by Void elements, so the tests find a
 * part in the input and inspect the same offset in the output. WebmRecording supplies the parts as
 * separate byte strings for that purpose, and IsVoid judges the replaced spots. Further tests fix
 * the exact Void encoding, open sizes, the choice of cleaner by MIME type and the inputs to
 * refuse.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "pic/clean.h"
#include "pic/errors.h"
#include "pic_fixtures.h"

namespace zelvo::pic {
namespace {

using namespace testing;

Bytes Str(uint32_t id, std::string_view text) { return Element(id, AsBytes(text)); }

const Bytes kEBMLHeader = Element(0x1A45DFA3, {UintElement(0x4286, 1), Str(0x4282, "webm")});
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kCluster = 0x1F43B675;

// Whether `at` holds a Void element of `length` bytes with a well-formed
// size and a zero body.
::testing::AssertionResult IsVoid(ByteView b, size_t at, size_t length) {
  // The element must lie wholly inside `b`. Callers see to that by first asserting that the output
  // is as long as the input in which they found it.
  if (b[at] != 0xEC) return ::testing::AssertionFailure() << "no Void ID at " << at;
  // The leading zero bits of the first size byte tell how many bytes the size takes; the mask
  // drops them and the marker bit. 0x82 gives n = 1 and size 2, while 0x10 0x00 0x00 0x05 gives n
  // = 4 and size 5.
  const size_t n = std::countl_zero(b[at + 1]) + 1;
  uint64_t size = b[at + 1] & (0xFF >> n);
  for (size_t i = 2; i <= n; ++i) size = size << 8 | b[at + i];
  // ID, size field and body must fill exactly the space of the replaced element, or a reader would
  // look for the next element at the wrong byte.
  if (1 + n + size != length) return ::testing::AssertionFailure() << "Void of the wrong length at " << at;
  if (!std::all_of(b.begin() + at + 1 + n, b.begin() + at + length, [](uint8_t v) { return v == 0; })) {
    return ::testing::AssertionFailure() << "Void body not zero at " << at;
  }
  return ::testing::AssertionSuccess();
}

// A recording whose sizes are all known, kept in parts. Most parts that must vanish contain the
// word Secret, so one search of the output catches leftovers anywhere; date, junk_void and
// info_crc have no such text and are checked by position alone. A part's bytes must not occur
// earlier in Whole(), because Find returns the first match.
struct WebmRecording {
  Bytes seek_head =
      Element(0x114D9B74, {Element(0x4DBB, {Element(0x53AB, Bytes{0x15, 0x49, 0xA9, 0x66}), UintElement(0x53AC, 42)})});
  Bytes timestamp_scale = UintElement(0x2AD7B1, 1000000);
  Bytes duration = Element(0x4489, Bytes{0x40, 0xB3, 0x88, 0, 0, 0, 0, 0});
  Bytes muxing_app = Str(0x4D80, "Lavf60.3.100 SecretMux");
  Bytes writing_app = Str(0x5741, "SecretWriter 2.1");
  Bytes title = Str(0x7BA9, "Secret title");
  Bytes date = Element(0x4461, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  Bytes info_crc = Element(0xBF, Bytes{0xDE, 0xAD, 0xBE, 0xEF});
  Bytes codec_id = Str(0x86, "V_VP9");
  Bytes track_name = Str(0x536E, "Secret name");
  Bytes codec_name = Str(0x258688, "SecretCodecName");
  Bytes pixel_width = UintElement(0xB0, 320);
  Bytes colour = Element(0x55B0, {UintElement(0x55B9, 1)});
  Bytes video_extra = Str(0x2FB523, "SecretGamma");
  Bytes channels = UintElement(0x9F, 2);
  Bytes audio_extra = Str(0x7D7B, "SecretPositions");
  Bytes tracks_extra = Str(0x4444, "SecretTracksChild");
  Bytes tags =
      Element(0x1254C367, {Element(0x7373, {Element(0x67C8, {Str(0x45A3, "TITLE"), Str(0x4487, "Secret tag")})})});
  Bytes chapters = Element(0x1043A770, {Element(0x45B9, {Element(0xB6, {Str(0x85, "Secret chapter")})})});
  Bytes attachments =
      Element(0x1941A469, {Element(0x61A7, {Str(0x466E, "cover.jpg"), Str(0x465C, "SecretAttachment")})});
  // Already a Void, but its body is not zero, so the cleaner may not simply skip it: padding can
  // carry data too.
  Bytes junk_void = Element(0xEC, Bytes{9, 9, 9});
  Bytes block = Element(0xA3, Bytes{0x81, 0, 0, 0x80, 0x9D, 0x01, 0x2A, 0xFF, 0xFF});
  Bytes cluster_extra = Str(0x75A2, "SecretPadding");
  Bytes cues = Element(0x1C53BB6B, {Element(0xBB, {UintElement(0xB3, 0), UintElement(0xF7, 1)})});

  Bytes Info() const {
    return Element(0x1549A966, {timestamp_scale, duration, muxing_app, writing_app, title, date, info_crc});
  }
  Bytes Tracks() const {
    const Bytes video = Element(0xAE, {UintElement(0xD7, 1), UintElement(0x83, 1), codec_id, track_name, codec_name,
                                       Element(0xE0, {pixel_width, UintElement(0xBA, 240), colour, video_extra})});
    const Bytes audio = Element(0xAE, {UintElement(0xD7, 2), UintElement(0x83, 2), Str(0x86, "A_OPUS"),
                                       Element(0xE1, {channels, audio_extra})});
    return Element(0x1654AE6B, {video, audio, tracks_extra});
  }
  Bytes Cluster() const { return Element(kCluster, {UintElement(0xE7, 0), block, cluster_extra}); }
  Bytes Whole() const {
    return Concat(kEBMLHeader, Element(kSegment, {seek_head, Info(), Tracks(), tags, chapters, attachments, junk_void,
                                                  Cluster(), cues}));
  }
};

TEST(CleanWebM, RecordingKeepsItsLengthAndLosesTagsChaptersAttachmentsAndNames) {
  const WebmRecording r;
  const Bytes input = r.Whole();
  auto cleaned = clean::WebM(input);
  ASSERT_TRUE(cleaned.has_value()) << cleaned.error().Message();
  // The checks below use offsets from the input to index the output, so they make sense only if
  // the lengths agree.
  ASSERT_EQ(cleaned->size(), input.size());

  for (const Bytes* kept : {&kEBMLHeader, &r.seek_head, &r.timestamp_scale, &r.duration, &r.codec_id, &r.pixel_width,
                            &r.colour, &r.channels, &r.block, &r.cues}) {
    // The position comes from the input, so an element that survived but moved fails as well.
    const size_t at = Find(input, *kept);
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(std::ranges::equal(ByteView(*cleaned).subspan(at, kept->size()), *kept)) << "kept at " << at;
  }
  for (const Bytes* voided :
       {&r.muxing_app, &r.writing_app, &r.title, &r.date, &r.track_name, &r.codec_name, &r.video_extra, &r.audio_extra,
        &r.tracks_extra, &r.tags, &r.chapters, &r.attachments, &r.junk_void, &r.cluster_extra}) {
    const size_t at = Find(input, *voided);
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(IsVoid(*cleaned, at, voided->size()));
  }
  // The checksum is not turned into a Void: it keeps its ID and size byte, and just its four value
  // bytes become zero.
  const size_t crc_at = Find(input, r.info_crc);
  EXPECT_TRUE(std::ranges::equal(ByteView(*cleaned).subspan(crc_at, r.info_crc.size()), Bytes{0xBF, 0x84, 0, 0, 0, 0}));
  EXPECT_EQ(Find(*cleaned, "Secret"), std::string::npos);
}

// The Void ID takes one byte, so replacing a longer ID leaves bytes to use up. The size field is
// widened first: 4 + 1 + 5 bytes become 1 + 4 + 5. A size field ends at eight bytes, so in the
// second case, 4 + 8 + 5, the body grows from 5 to 8 instead, giving 1 + 8 + 8 = 17. An empty body
// works too: 2 + 1 + 0 becomes 1 + 2 + 0.
TEST(CleanWebM, ElementsBecomeVoidOfTheSameLength) {
  struct Case {
    std::string name;
    Bytes element;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"four-byte ID, one-byte size",
       Concat(Bytes{0x12, 0x54, 0xC3, 0x67, 0x85}, Lit("abcde")),
       {0xEC, 0x10, 0x00, 0x00, 0x05, 0, 0, 0, 0, 0}},
      {"four-byte ID, eight-byte size",
       Concat(Bytes{0x12, 0x54, 0xC3, 0x67, 0x01, 0, 0, 0, 0, 0, 0, 0x05}, Lit("abcde")),
       Concat(Bytes{0xEC, 0x01, 0, 0, 0, 0, 0, 0, 0x08}, Bytes(8, 0))},
      {"one-byte ID", Concat(Bytes{0xAB, 0x82}, Lit("xy")), {0xEC, 0x82, 0x00, 0x00}},
      {"two-byte ID, empty body", Bytes{0x43, 0xA7, 0x80}, {0xEC, 0x40, 0x00}},
  };
  for (const Case& c : cases) {
    const Bytes input = Concat(kEBMLHeader, Element(kSegment, c.element));
    auto cleaned = clean::WebM(input);
    ASSERT_TRUE(cleaned.has_value()) << c.name;
    EXPECT_EQ(*cleaned, Concat(kEBMLHeader, Element(kSegment, c.expected))) << c.name;
  }
}

TEST(CleanWebM, LiveRecordingWithOpenSizesIsAcceptedAndItsClustersUntouched) {
  const WebmRecording r;
  // Open clusters must come through byte for byte, so the nonzero body of this junk_void stays,
  // unlike that of the one at segment level in Whole().
  const Bytes first = Concat(UintElement(0xE7, 0), r.block, r.junk_void, r.block);
  const Bytes second = Concat(UintElement(0xE7, 40), r.block);
  const Bytes body = Concat(r.Info(), r.Tracks(), OpenElement(kCluster, first), OpenElement(kCluster, second), r.tags);
  const Bytes input = Concat(kEBMLHeader, OpenElement(kSegment, body));
  auto cleaned = clean::WebM(input);
  ASSERT_TRUE(cleaned.has_value()) << cleaned.error().Message();
  ASSERT_EQ(cleaned->size(), input.size());
  // `first` is only the cluster's body; the 12 bytes before it are the four-byte ID and the
  // eight-byte open size that OpenElement writes.
  const size_t clusters_at = Find(input, first) - 12;
  const size_t clusters_length = 12 + first.size() + 12 + second.size();
  EXPECT_TRUE(std::ranges::equal(ByteView(*cleaned).subspan(clusters_at, clusters_length),
                                 ByteView(input).subspan(clusters_at, clusters_length)));
  // An open cluster states no length, so its end has to be recognised from the element that
  // follows. Tags left intact here would mean they were taken for cluster content.
  EXPECT_TRUE(IsVoid(*cleaned, Find(input, r.tags), r.tags.size())) << "the clusters end at the tags";
  EXPECT_TRUE(IsVoid(*cleaned, Find(input, r.muxing_app), r.muxing_app.size()));
}

TEST(CleanWebM, MediaChoosesTheCleanerByExactType) {
  const Bytes webm = WebmRecording().Whole();
  for (std::string_view mime : {"audio/webm", "video/webm"}) {
    auto cleaned = clean::Media(mime, webm);
    ASSERT_TRUE(cleaned.has_value()) << mime;
    EXPECT_EQ(*cleaned, *clean::WebM(webm));
  }
  // The bytes are the same valid WebM as above, so the refusal shows that a wrong type is not
  // corrected by looking at the content.
  auto wrong = clean::Media("video/mp4", webm);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().Is(clean::ErrRecording()));
}

TEST(CleanWebM, RefusesRecordingsItCannotFollow) {
  const WebmRecording r;
  const Bytes block_cut = Concat(Bytes{0xA3, 0xE4}, Bytes(10, 7));  // claims 100 bytes, holds 10
  struct Case {
    std::string name;
    Bytes input;
  };
  // Some of the broken sizes, traced: 0x7F 0xF0 claims 0x3FF0 = 16368 bytes for the segment, 0x90
  // claims 16 for a cluster followed by the 12 of block_cut, and 0x88 and 0x84 claim 8 and 4 where
  // one byte is left. A first byte of 0x08 has four leading zero bits and so starts a five-byte
  // ID. The open-size cases use places other than the segment and its clusters, where the live
  // recording above may have them.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"segment first", Element(kSegment, r.Info())},
      {"EBML header with an open size", Concat(OpenElement(0x1A45DFA3, {}), Element(kSegment, r.Info()))},
      {"nothing after the header", kEBMLHeader},
      {"a cluster where the segment should be", Concat(kEBMLHeader, r.Cluster())},
      {"segment ending before the data", Concat(kEBMLHeader, Element(kSegment, r.Info()), Bytes{0xEC, 0x80})},
      {"segment longer than the data", Concat(kEBMLHeader, Bytes{0x18, 0x53, 0x80, 0x67, 0x7F, 0xF0}, r.Info())},
      {"last cluster cut in the middle of a block",
       Concat(kEBMLHeader,
              OpenElement(kSegment, Concat(r.Info(), OpenElement(kCluster, Concat(UintElement(0xE7, 0), block_cut)))))},
      {"sized cluster cut in the middle of a block",
       Concat(kEBMLHeader,
              OpenElement(kSegment, Concat(r.Info(), Concat(Bytes{0x1F, 0x43, 0xB6, 0x75, 0x90}, block_cut))))},
      {"open-size element that is not a cluster",
       Concat(kEBMLHeader, OpenElement(kSegment, OpenElement(0x1549A966, r.timestamp_scale)))},
      {"open-size block inside an open cluster",
       Concat(kEBMLHeader, OpenElement(kSegment, OpenElement(kCluster, OpenElement(0xA3, Bytes{1, 2}))))},
      {"open-size child of a sized cluster",
       Concat(kEBMLHeader, Element(kSegment, Element(kCluster, OpenElement(0xA3, Bytes{1, 2}))))},
      {"open-size child of Info",
       Concat(kEBMLHeader, Element(kSegment, Element(0x1549A966, OpenElement(0x4D80, Bytes{1}))))},
      {"open-size child of Tracks",
       Concat(kEBMLHeader, Element(kSegment, Element(0x1654AE6B, OpenElement(0xAE, Bytes{1}))))},
      {"child of a track entry running past it",
       Concat(kEBMLHeader, Element(kSegment, Element(0x1654AE6B, Element(0xAE, Bytes{0xD7, 0x88, 1}))))},
      {"child of Video running past it",
       Concat(kEBMLHeader, Element(kSegment, Element(0x1654AE6B, Element(0xAE, Element(0xE0, Bytes{0xB0, 0x84, 1})))))},
      {"zero byte where an ID starts", Concat(kEBMLHeader, Element(kSegment, Bytes{0x00, 0x81, 0x00}))},
      {"five-byte ID", Concat(kEBMLHeader, Element(kSegment, Bytes{0x08, 1, 2, 3, 4, 0x80}))},
      {"size field starting with a zero byte", Concat(kEBMLHeader, Element(kSegment, Bytes{0xEC, 0x00, 0x81}))},
  };
  for (const Case& c : cases) EXPECT_TRUE(FailsWith(clean::WebM(c.input), clean::ErrRecording())) << c.name;
  EXPECT_EQ(clean::ErrRecording().Message(), "clean: запись не распознана");
}

}  // namespace
}  // namespace zelvo::pic
