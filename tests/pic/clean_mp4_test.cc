/*
 * Checks that the MP4 cleaner removes metadata in place, without moving a byte. Small builders
 * make boxes, tracks and whole movies; Mp4Recording keeps each part separately, so a test can find
 * the part in the input and inspect the same offset in the output. Unwanted boxes turn into zeroed
 * "free" boxes of equal size, while times, names and URLs are overwritten with zeros. The refusal
 * tests put one broken part into an otherwise ordinary movie and expect ErrRecording.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pic/clean.h"
#include "pic/errors.h"
#include "pic_fixtures.h"

namespace zelvo::pic {
namespace {

using namespace testing;

Bytes Zeros(size_t n) { return Bytes(n, 0); }

// Box sizes, entry counts and offsets in MP4 are big-endian 32-bit numbers.
Bytes U32(uint32_t v) {
  Bytes out;
  AppendBigEndian(out, v);
  return out;
}

// A header box body of the given version whose creation and modification
// times are set, followed by a time scale and duration; `size` bytes long.
Bytes TimedBox(std::string_view type, uint8_t version, size_t size) {
  // `size` includes the four bytes of version and flags that FullBox puts in front. It must be at
  // least 20 for version 0 and 28 for other versions, or the writes below would run past the end.
  Bytes rest = Zeros(size - 4);
  // Version 0 stores 32-bit times. Any other version gets 64-bit ones here, including the version
  // 2 used in the refusal test.
  const size_t time_bytes = version == 0 ? 4 : 8;
  // The times are not zero, so a cleaner that left them alone would be caught.
  std::fill_n(rest.begin(), time_bytes, 0x11);
  std::fill_n(rest.begin() + time_bytes, time_bytes, 0x22);
  // These bytes lie just behind the times and are not zero, so clearing too much shows up as well.
  rest[2 * time_bytes + 3] = 0x64;  // time scale (or track ID) low byte
  rest[2 * time_bytes + 7] = 0x77;  // duration's low byte (or reserved)
  return FullBox(type, version, 0, rest);
}

Bytes Handler(std::string_view kind, std::string_view name) {
  // The name starts at byte 32 of the box: 8 of header, 4 of version and flags, then 4 + 4 + 12.
  Bytes rest = Concat(Zeros(4), AsBytes(kind), Zeros(12), AsBytes(name), Bytes{0});
  return FullBox("hdlr", 0, 0, rest);
}

Bytes VisualEntry(std::string_view compressor, std::initializer_list<Bytes> children) {
  // With the 8-byte box header this makes 86 bytes, the least a visual entry may have; child boxes
  // start right after.
  Bytes fixed = Zeros(78);
  fixed[7] = 1;  // data reference index
  fixed[24] = 0x01;
  fixed[25] = 0x40;                                                     // width 320
  // The copy is not bounded, so the name may be at most 78 - 42 = 36 bytes long.
  std::copy(compressor.begin(), compressor.end(), fixed.begin() + 42);  // entry byte 50
  Bytes body = fixed;
  for (const Bytes& c : children) body.insert(body.end(), c.begin(), c.end());
  return Box("avc1", body);
}

Bytes AudioEntry(uint16_t sound_version, std::initializer_list<Bytes> children) {
  // 28 bytes and the box header make 36, the smallest audio entry. Sound version 1 is refused by
  // the cleaner, so the version is a parameter.
  Bytes fixed = Zeros(28);
  fixed[7] = 1;
  fixed[8] = static_cast<uint8_t>(sound_version >> 8);
  fixed[9] = static_cast<uint8_t>(sound_version);  // entry bytes 16 and 17
  fixed[17] = 2;                                   // channels
  Bytes body = fixed;
  for (const Bytes& c : children) body.insert(body.end(), c.begin(), c.end());
  return Box("mp4a", body);
}

Bytes SampleDescription(const Bytes& entry) { return FullBox("stsd", 0, 0, Concat(U32(1), entry)); }

Bytes DataReference(const Bytes& entry) { return FullBox("dref", 0, 0, Concat(U32(1), entry)); }

// Flag 1 means that the media is in this same file, so no URL follows.
Bytes SelfReference() { return FullBox("url ", 0, 1, {}); }

Bytes Track(const Bytes& tkhd, const Bytes& mdhd, const Bytes& hdlr, const Bytes& dref, const Bytes& stsd,
            const Bytes& stco) {
  // The sample tables sit at trak / mdia / minf / stbl, and the cleaner has to descend that far to
  // reach the sample entries. The vmhd box is put into audio and text tracks too.
  return Box("trak", {tkhd, Box("mdia", {mdhd, hdlr,
                                         Box("minf", {FullBox("vmhd", 0, 1, Zeros(8)), Box("dinf", {dref}),
                                                      Box("stbl", {stsd, FullBox("stts", 0, 0, U32(0)), stco})})})});
}

Bytes Ftyp() { return Box("ftyp", Concat(Lit("isom"), U32(0x200), Lit("isommp42"))); }

// The parts of a recording as a phone writes it, each kept so the tests can
// find it in the cleaned copy.
struct Mp4Recording {
  Bytes ftyp = Ftyp();
  Bytes mvhd = TimedBox("mvhd", 0, 100);
  Bytes udta = Box("udta", {Box("\xA9nam", Lit("Secret title")), Box("\xA9xyz", Lit("+55.75+037.61/"))});
  Bytes meta = FullBox("meta", 0, 0, Lit("com.apple.quicktime.make iPhone"));
  Bytes url_entry = FullBox("url ", 0, 0, Lit("http://media.example/clip.mp4"));
  Bytes avcC = Box("avcC", Bytes{1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 4, 0x67, 0x64, 0, 0x1F});
  Bytes vendor_box = Box("tst1", Lit("encoder=SecretLib"));
  // Entries of stco are positions counted from the start of the file. Removing bytes ahead of the
  // media would make them wrong, which is why the cleaned copy keeps its length.
  Bytes video_stco = FullBox("stco", 0, 0, Concat(U32(1), U32(0x1234)));
  Bytes video_hdlr = Handler("vide", "Core Media Video");
  Bytes video_tkhd = TimedBox("tkhd", 1, 96);
  Bytes video_mdhd = TimedBox("mdhd", 0, 24);
  Bytes esds = Box("esds", Bytes{0, 0, 0, 0, 3, 0x19, 0, 1, 0});
  Bytes audio_hdlr = Handler("soun", "Core Media Audio");
  Bytes audio_mdhd = TimedBox("mdhd", 1, 36);
  Bytes text_trak =
      Track(TimedBox("tkhd", 0, 84), TimedBox("mdhd", 0, 24), Handler("text", "Subtitles"),
            DataReference(SelfReference()), SampleDescription(Box("tx3g", Zeros(8))), FullBox("stco", 0, 0, U32(0)));
  // The media starts with bytes that could pass for a box size of 16; the cleaner must not read
  // the contents of mdat as boxes.
  Bytes mdat = Box("mdat", Lit("\x00\x00\x00\x10media bytes \xFF\xD8 here"));

  Bytes Whole() const {
    const Bytes video = Track(video_tkhd, video_mdhd, video_hdlr, DataReference(url_entry),
                              SampleDescription(VisualEntry("SecretEncoder 1.0", {avcC, vendor_box})), video_stco);
    const Bytes audio = Track(TimedBox("tkhd", 0, 84), audio_mdhd, audio_hdlr, DataReference(SelfReference()),
                              SampleDescription(AudioEntry(0, {esds})), FullBox("stco", 0, 0, U32(0)));
    return Concat(ftyp, Box("moov", {mvhd, udta, meta, video, audio, text_trak}), mdat);
  }
};

ByteView At(ByteView b, size_t offset, size_t n) { return b.subspan(offset, n); }

TEST(CleanMP4, PhoneRecordingKeepsItsLengthAndMediaAndLosesItsMetadata) {
  const Mp4Recording r;
  const Bytes input = r.Whole();
  auto cleaned = clean::MP4(input);
  ASSERT_TRUE(cleaned.has_value()) << cleaned.error().Message();
  // Equal length comes first, since the checks below read the output at offsets found in the
  // input.
  ASSERT_EQ(cleaned->size(), input.size());

  // What a player needs is byte for byte where it was.
  for (const Bytes* kept : {&r.ftyp, &r.mdat, &r.avcC, &r.esds, &r.video_stco}) {
    const size_t at = Find(input, *kept);
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(std::ranges::equal(At(*cleaned, at, kept->size()), *kept));
  }
  // Unlisted boxes and the subtitle track become free boxes of their size.
  for (const Bytes* freed : {&r.udta, &r.meta, &r.text_trak, &r.vendor_box}) {
    const size_t at = Find(input, *freed);
    ASSERT_NE(at, std::string::npos);
    // The size field stays and only the type changes, so a parser steps over the box to the same
    // next position as before.
    EXPECT_TRUE(
        std::ranges::equal(At(*cleaned, at, 8), Concat(U32(static_cast<uint32_t>(freed->size())), Lit("free"))));
    EXPECT_TRUE(std::ranges::equal(At(*cleaned, at + 8, freed->size() - 8), Zeros(freed->size() - 8)));
  }
  // Times zeroed (version 0: 8 bytes, version 1: 16), the rest untouched.
  struct Timed {
    const Bytes* box;
    size_t time_bytes;
  };
  for (Timed t : {Timed{&r.mvhd, 8}, Timed{&r.video_tkhd, 16}, Timed{&r.video_mdhd, 8}, Timed{&r.audio_mdhd, 16}}) {
    const size_t at = Find(input, *t.box);
    ASSERT_NE(at, std::string::npos);
    Bytes expected = *t.box;
    // The times start at byte 12, after 8 bytes of header and 4 of version and flags.
    std::fill_n(expected.begin() + 12, t.time_bytes, 0);
    EXPECT_TRUE(std::ranges::equal(At(*cleaned, at, expected.size()), expected));
  }
  // Handler names are zero bytes; the handler types stay.
  for (const Bytes* hdlr : {&r.video_hdlr, &r.audio_hdlr}) {
    const size_t at = Find(input, *hdlr);
    Bytes expected = *hdlr;
    std::fill(expected.begin() + 32, expected.end(), 0);
    EXPECT_TRUE(std::ranges::equal(At(*cleaned, at, expected.size()), expected));
  }
  // The URL reference points into the file itself.
  const size_t url_at = Find(input, r.url_entry);
  // Same size and type, but the flags become 1 and the URL turns into zeros: the form
  // SelfReference builds, padded to the old length.
  Bytes self = Concat(U32(static_cast<uint32_t>(r.url_entry.size())), Lit("url "), Bytes{0, 0, 0, 1},
                      Zeros(r.url_entry.size() - 12));
  EXPECT_TRUE(std::ranges::equal(At(*cleaned, url_at, self.size()), self));
  for (std::string_view gone :
       {"SecretEncoder", "Secret title", "Core Media", "media.example", "SecretLib", "iPhone"}) {
    EXPECT_EQ(Find(*cleaned, gone), std::string::npos) << gone;
  }
}

TEST(CleanMP4, MediaChoosesTheCleanerByExactType) {
  const Bytes mp4 = Mp4Recording().Whole();
  for (std::string_view mime : {"audio/mp4", "video/mp4"}) {
    auto cleaned = clean::Media(mime, mp4);
    ASSERT_TRUE(cleaned.has_value()) << mime;
    EXPECT_EQ(*cleaned, *clean::MP4(mp4));
  }
  // Matching is case-sensitive, and even a valid MP4 is refused under another type.
  for (std::string_view mime : {"video/MP4", "video/quicktime", "audio/ogg", "", "video/webm"}) {
    auto cleaned = clean::Media(mime, mp4);
    ASSERT_FALSE(cleaned.has_value()) << mime;
    EXPECT_TRUE(cleaned.error().Is(clean::ErrRecording()));
  }
}

TEST(CleanMP4, OpenEndedAndLargeSizedBoxesAreFollowed) {
  // A size of 1 means that the real size follows the type as a 64-bit number. Here it is 24: a
  // 16-byte header and 8 bytes of body.
  Bytes large_free = Concat(U32(1), Lit("free"), Zeros(4), U32(24), Bytes(8, 0xAB));
  // A size of 0 means that the box reaches to the end of the file, so it has to come last.
  const Bytes open_mdat = Concat(U32(0), Lit("mdat"), Lit("to the end"));
  const Bytes sized_moov = Box("moov", {TimedBox("mvhd", 0, 100)});
  const Bytes input = Concat(Ftyp(), large_free, sized_moov, open_mdat);
  auto cleaned = clean::MP4(input);
  ASSERT_TRUE(cleaned.has_value());
  Bytes expected = input;
  const size_t free_at = Ftyp().size();
  // The body starts 16 bytes in because of the long header, which itself stays unchanged.
  std::fill_n(expected.begin() + free_at + 16, 8, 0);                             // free body zeroed
  // Past the 24 bytes of the free box come the moov header (8), the mvhd header (8) and its
  // version and flags (4).
  std::fill_n(expected.begin() + free_at + large_free.size() + 8 + 8 + 4, 8, 0);  // mvhd times
  EXPECT_EQ(*cleaned, expected);
}

TEST(CleanMP4, SampleEntryChildrenEndingInZeroSizeOrAStubAreZeroed) {
  const Bytes esds = Box("esds", Bytes{1, 2, 3});
  // The first tail claims size 0, the second is shorter than the 8 bytes of a box header. Neither
  // can be followed as a child box, so the rest of the entry is zeroed instead of the file being
  // refused.
  for (const Bytes& tail : {Concat(U32(0), Lit("junkjunk")), Bytes{1, 2, 3, 4, 5}}) {
    const Bytes stsd = SampleDescription(AudioEntry(0, {esds, tail}));
    const Bytes input =
        Concat(Ftyp(), Box("moov", {Track(TimedBox("tkhd", 0, 84), TimedBox("mdhd", 0, 24), Handler("soun", ""),
                                          DataReference(SelfReference()), stsd, FullBox("stco", 0, 0, U32(0)))}));
    auto cleaned = clean::MP4(input);
    ASSERT_TRUE(cleaned.has_value());
    const size_t at = Find(input, stsd);
    // The tail is the last thing in the entry and the entry the last in stsd, so it is located by
    // counting back from the end.
    const size_t tail_at = at + stsd.size() - tail.size();
    EXPECT_TRUE(std::ranges::equal(At(*cleaned, tail_at, tail.size()), Zeros(tail.size())));
    EXPECT_TRUE(std::ranges::equal(At(*cleaned, tail_at - esds.size(), esds.size()), esds));
  }
}

Bytes MovieWith(std::initializer_list<Bytes> moov_children) { return Concat(Ftyp(), Box("moov", moov_children)); }

// The rest of the track is well formed, so a refusal comes from the sample description passed in.
Bytes AudioMovieWith(const Bytes& stsd) {
  return MovieWith({Track(TimedBox("tkhd", 0, 84), TimedBox("mdhd", 0, 24), Handler("soun", "x"),
                          DataReference(SelfReference()), stsd, FullBox("stco", 0, 0, U32(0)))});
}

// Likewise, only the data reference varies here.
Bytes MovieWithDataReference(const Bytes& dref) {
  return MovieWith({Track(TimedBox("tkhd", 0, 84), TimedBox("mdhd", 0, 24), Handler("vide", "x"), dref,
                          SampleDescription(VisualEntry("", {})), FullBox("stco", 0, 0, U32(0)))});
}

TEST(CleanMP4, RefusesRecordingsItCannotFollow) {
  const Bytes mvhd = TimedBox("mvhd", 0, 100);
  struct Case {
    std::string name;
    Bytes input;
  };
  // Several cases sit next to a limit: mvhd with 99 bytes where version 0 needs 100, a visual
  // entry of 8 + 70 = 78 bytes against 86, an audio entry of 28 against 36. Size 0 is accepted for
  // a box at the top level but refused inside moov. Three stray bytes at the end of moov are
  // refused too, although a stub inside a sample entry is merely zeroed. A 64-bit size of 12 is
  // smaller than its own 16-byte header.
  const std::vector<Case> cases = {
      {"fewer than 8 bytes", Bytes{0, 0, 0, 8, 'f', 't'}},
      {"not starting with ftyp", Concat(Box("moov", {mvhd}), Ftyp())},
      {"no moov: a bare fragment", Concat(Ftyp(), Box("moof", {FullBox("mfhd", 0, 0, U32(1))}), Box("mdat", Zeros(4)))},
      {"mp4a with sound version 1", AudioMovieWith(SampleDescription(AudioEntry(1, {})))},
      {"unsupported sample entry", AudioMovieWith(SampleDescription(Box("xyz1", Zeros(40))))},
      {"visual entry under 86 bytes", AudioMovieWith(SampleDescription(Box("avc1", Zeros(70))))},
      {"audio entry under 36 bytes", AudioMovieWith(SampleDescription(Box("mp4a", Zeros(20))))},
      {"more entries counted than present", AudioMovieWith(FullBox("stsd", 0, 0, Concat(U32(2), AudioEntry(0, {}))))},
      {"sample description body under 8 bytes", AudioMovieWith(FullBox("stsd", 0, 0, Zeros(2)))},
      {"sample entry child running past its entry",
       AudioMovieWith(SampleDescription(AudioEntry(0, {Concat(U32(64), Lit("esds"))})))},
      {"mvhd version 2", MovieWith({TimedBox("mvhd", 2, 112)})},
      {"mvhd too short for version 0", MovieWith({TimedBox("mvhd", 0, 99)})},
      {"tkhd too short for version 1",
       MovieWith(
           {Track(TimedBox("tkhd", 1, 84), TimedBox("mdhd", 0, 24), Handler("vide", ""), DataReference(SelfReference()),
                  SampleDescription(VisualEntry("", {})), FullBox("stco", 0, 0, U32(0)))})},
      {"empty mdhd", MovieWith({Box("trak", {Box("mdia", {Box("mdhd", Bytes{}), Handler("vide", "")})})})},
      {"data reference body under 8 bytes", MovieWithDataReference(FullBox("dref", 0, 0, Zeros(2)))},
      {"data reference entry under 12 bytes",
       MovieWithDataReference(FullBox("dref", 0, 0, Concat(U32(1), U32(8), Lit("url "))))},
      {"box running past the end", Concat(Ftyp(), Box("moov", {mvhd}), U32(4096), Lit("mdat"))},
      {"box size below its header", Concat(Ftyp(), Box("moov", {mvhd}), U32(4), Lit("mdat"))},
      {"size 0 inside moov", MovieWith({mvhd, Concat(U32(0), Lit("trak"))})},
      {"64-bit size without room for it", Concat(Ftyp(), Box("moov", {mvhd}), U32(1), Lit("mdat"), Zeros(4))},
      {"64-bit size below 16", Concat(Ftyp(), Box("moov", {mvhd}), U32(1), Lit("mdat"), Zeros(4), U32(12))},
      {"stray bytes at the end of moov", MovieWith({mvhd, Bytes{0, 0, 0}})},
  };
  // All cases share a single error, so the case name is what identifies a failure.
  for (const Case& c : cases) EXPECT_TRUE(FailsWith(clean::MP4(c.input), clean::ErrRecording())) << c.name;
  EXPECT_EQ(clean::ErrRecording().Message(), "clean: запись не распознана");
}

}  // namespace
}  // namespace zelvo::pic
