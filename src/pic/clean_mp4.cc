/*
 * Strips an MP4 recording down to an allowlist of boxes by editing a private copy in place. MP4
 * checks that the data opens with ftyp, copies it and hands the copy to mp4Walk, which recurses
 * through the containers and sends the other kept boxes to cleanLeaf. Unwanted boxes are renamed
 * to free and blanked, not cut out: the file keeps its length, so the absolute chunk offsets in
 * stco and co64 still point at the media. When mp4Walk returns false, the half-edited copy is
 * dropped and the caller gets ErrRecording.
 */
#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pic/clean.h"
#include "pic/errors.h"

namespace zelvo::pic::clean {
namespace {

using MutableBytes = std::span<uint8_t>;

// Packs the characters in file order, so the result compares directly with be32 of a type field:
// "free" gives 0x66726565. Being constexpr, it can also serve as a case label in cleanLeaf.
constexpr uint32_t fourCC(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

// No row lists type 0 as a child, so a box whose type is 0 is freed before mp4Walk could mistake
// it for this key.
constexpr uint32_t kTopLevel = 0;  // the file itself, as a container

// The boxes a player needs inside each container; a type with a row is a
// container whose body is a sequence of boxes.
const std::unordered_map<uint32_t, std::unordered_set<uint32_t>>& allowedChildren() {
  static const std::unordered_map<uint32_t, std::unordered_set<uint32_t>> table = {
      {kTopLevel,
       {fourCC("ftyp"), fourCC("styp"), fourCC("moov"), fourCC("moof"), fourCC("mdat"), fourCC("mfra"), fourCC("sidx"),
        fourCC("free"), fourCC("skip")}},
      {fourCC("moov"), {fourCC("mvhd"), fourCC("trak"), fourCC("mvex"), fourCC("free"), fourCC("skip")}},
      {fourCC("trak"),
       {fourCC("tkhd"), fourCC("edts"), fourCC("mdia"), fourCC("tref"), fourCC("free"), fourCC("skip")}},
      {fourCC("edts"), {fourCC("elst")}},
      {fourCC("mdia"), {fourCC("mdhd"), fourCC("hdlr"), fourCC("minf")}},
      {fourCC("minf"),
       {fourCC("vmhd"), fourCC("smhd"), fourCC("nmhd"), fourCC("dinf"), fourCC("stbl"), fourCC("hdlr")}},
      {fourCC("dinf"), {fourCC("dref")}},
      {fourCC("stbl"),
       {fourCC("stsd"), fourCC("stts"), fourCC("ctts"), fourCC("cslg"), fourCC("stss"), fourCC("stps"), fourCC("sdtp"),
        fourCC("stsc"), fourCC("stsz"), fourCC("stz2"), fourCC("stco"), fourCC("co64"), fourCC("sgpd"),
        fourCC("sbgp")}},
      {fourCC("mvex"), {fourCC("mehd"), fourCC("trex")}},
      {fourCC("moof"), {fourCC("mfhd"), fourCC("traf")}},
      {fourCC("traf"),
       {fourCC("tfhd"), fourCC("tfdt"), fourCC("trun"), fourCC("sdtp"), fourCC("sgpd"), fourCC("sbgp"), fourCC("saiz"),
        fourCC("saio")}},
      {fourCC("mfra"), {fourCC("tfra"), fourCC("mfro")}},
  };
  return table;
}

bool isVisualEntry(uint32_t t) {
  static const std::unordered_set<uint32_t> kinds = {fourCC("avc1"), fourCC("avc3"), fourCC("hvc1"), fourCC("hev1"),
                                                     fourCC("vp08"), fourCC("vp09"), fourCC("av01"), fourCC("mp4v")};
  return kinds.contains(t);
}

bool isAudioEntry(uint32_t t) {
  static const std::unordered_set<uint32_t> kinds = {fourCC("mp4a"), fourCC("Opus"), fourCC("fLaC"),
                                                     fourCC("ac-3"), fourCC("ec-3"), fourCC("alac"),
                                                     fourCC("sowt"), fourCC("samr"), fourCC("sawb")};
  return kinds.contains(t);
}

bool isKeptSampleChild(uint32_t t) {
  static const std::unordered_set<uint32_t> kinds = {fourCC("avcC"), fourCC("hvcC"), fourCC("esds"), fourCC("dOps"),
                                                     fourCC("colr"), fourCC("pasp"), fourCC("btrt"), fourCC("av1C"),
                                                     fourCC("vpcC"), fourCC("dfLa")};
  return kinds.contains(t);
}

// Offsets in a sample entry count from the start of its box, size and type fields included; child
// boxes begin after 86 bytes for video and 36 for audio.
constexpr size_t kVisualFixed = 86;
constexpr size_t kCompressorNameAt = 50;
constexpr size_t kCompressorNameLength = 32;
constexpr size_t kAudioFixed = 36;
constexpr size_t kSoundVersionAt = 16;
constexpr size_t kHandlerNameAt = 24;
constexpr size_t kDataEntryMin = 12;

uint32_t be32(ByteView b, size_t at) { return ReadBigEndian<uint32_t>(b.subspan(at, 4)); }

void zero(MutableBytes b) { std::fill(b.begin(), b.end(), uint8_t{0}); }

// The size field stays as it was, so the next box is still found in the same place. `header` is 16
// for a box with a 64-bit size, which the zeroing must spare.
void makeFree(MutableBytes box, size_t header) {
  std::memcpy(box.data() + 4, "free", 4);
  zero(box.subspan(header));
}

// The first child box of the type, read with plain 32-bit sizes; a size
// that cannot be followed ends the search.
std::optional<ByteView> findBox(ByteView body, uint32_t type) {
  size_t pos = 0;
  while (body.size() - pos >= 8) {
    const uint32_t size = be32(body, pos);
    // A size below 8, including the special values 0 and 1, would not get past the header. Keeping
    // size within the rest also keeps pos at or below body.size(), so the subtraction in the loop
    // condition cannot wrap.
    if (size < 8 || size > body.size() - pos) return std::nullopt;
    if (be32(body, pos + 4) == type) return body.subspan(pos + 8, size - 8);
    pos += size;
  }
  return std::nullopt;
}

// Whether the track carries sound or video; subtitles, timed metadata and
// anything else do not reach the player.
bool avTrak(ByteView trak) {
  auto mdia = findBox(trak, fourCC("mdia"));
  if (!mdia) return false;
  auto hdlr = findBox(*mdia, fourCC("hdlr"));
  if (!hdlr || hdlr->size() < 12) return false;
  const uint32_t handler = be32(*hdlr, 8);
  return handler == fourCC("soun") || handler == fourCC("vide");
}

// Blanks the creation and modification times, which follow the 4 bytes of version and flags: two
// 32-bit values in version 0, two 64-bit values in version 1. A body shorter than the minimum for
// its version, or a higher version, fails the file.
bool zeroTimes(MutableBytes body, size_t min_v0, size_t min_v1) {
  if (body.empty()) return false;
  const uint8_t version = body[0];
  if (version > 1 || body.size() < (version == 0 ? min_v0 : min_v1)) return false;
  zero(body.subspan(4, version == 0 ? 8 : 16));
  return true;
}

// Every data reference becomes a self-contained "url " entry: the media
// is in this same file, and no outside address is left behind.
bool drefClean(MutableBytes body) {
  if (body.size() < 8) return false;
  // The first 8 bytes hold version, flags and entry count; the loop goes by the entry sizes and
  // does not consult the count.
  size_t pos = 8;
  while (pos < body.size()) {
    const size_t left = body.size() - pos;
    if (left < kDataEntryMin) return false;
    const uint32_t size = be32(body, pos);
    if (size < kDataEntryMin || size > left) return false;
    MutableBytes entry = body.subspan(pos, size);
    std::memcpy(entry.data() + 4, "url ", 4);
    zero(entry.subspan(8));
    entry[11] = 1;
    pos += size;
  }
  return true;
}

bool sampleChildren(MutableBytes bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t left = bytes.size() - pos;
    // Fewer than 8 bytes cannot hold a box header, so they are blanked as padding instead of
    // failing the file; a size of 0 below ends the list in the same way.
    if (left < 8) {
      zero(bytes.subspan(pos));
      return true;
    }
    const uint32_t size = be32(bytes, pos);
    if (size == 0) {
      zero(bytes.subspan(pos));
      return true;
    }
    if (size < 8 || size > left) return false;
    if (!isKeptSampleChild(be32(bytes, pos + 4))) makeFree(bytes.subspan(pos, size), 8);
    pos += size;
  }
  return true;
}

bool stsdClean(MutableBytes body) {
  if (body.size() < 8) return false;
  const uint32_t count = be32(body, 4);
  size_t pos = 8;
  // A count larger than the entries present fails at the `left` check, so a huge value cannot run
  // the loop past the data.
  for (uint32_t i = 0; i < count; ++i) {
    const size_t left = body.size() - pos;
    if (left < 8) return false;
    const uint32_t size = be32(body, pos);
    if (size < 8 || size > left) return false;
    MutableBytes entry = body.subspan(pos, size);
    const uint32_t type = be32(entry, 4);
    if (isVisualEntry(type)) {
      if (size < kVisualFixed) return false;
      zero(entry.subspan(kCompressorNameAt, kCompressorNameLength));
      if (!sampleChildren(entry.subspan(kVisualFixed))) return false;
    } else if (isAudioEntry(type)) {
      // A nonzero version can put further fields before the child boxes, so offset 36 would no
      // longer be where they start.
      if (size < kAudioFixed || entry[kSoundVersionAt] != 0 || entry[kSoundVersionAt + 1] != 0) return false;
      if (!sampleChildren(entry.subspan(kAudioFixed))) return false;
    } else {
      return false;
    }
    pos += size;
  }
  return true;
}

// Sees only boxes that mp4Walk kept and that have no row in the table. Types without a case, such
// as mdat, pass through unchanged.
bool cleanLeaf(uint32_t type, MutableBytes body) {
  switch (type) {
    case fourCC("free"):
    case fourCC("skip"):
      zero(body);
      return true;
    case fourCC("mvhd"):
      return zeroTimes(body, 100, 112);
    case fourCC("tkhd"):
      return zeroTimes(body, 84, 96);
    case fourCC("mdhd"):
      return zeroTimes(body, 24, 36);
    case fourCC("dref"):
      return drefClean(body);
    case fourCC("hdlr"):
      // Only the name goes; the handler type before it must stay, since a player needs it to tell
      // sound from video.
      if (body.size() > kHandlerNameAt) zero(body.subspan(kHandlerNameAt));
      return true;
    case fourCC("stsd"):
      return stsdClean(body);
    default:
      return true;
  }
}

// The nesting is bounded by the table (a type is only walked inside the
// container whose row allows it), so the recursion is at most a few deep.
bool mp4Walk(MutableBytes bytes, uint32_t container, bool& movie_seen) {
  const auto& table = allowedChildren();
  const auto& allowed = table.at(container);
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t left = bytes.size() - pos;
    if (left < 8) return false;
    uint64_t size = be32(bytes, pos);
    const uint32_t type = be32(bytes, pos + 4);
    size_t header = 8;
    if (size == 1) {
      if (left < 16) return false;
      size = ReadBigEndian<uint64_t>(bytes.subspan(pos + 8, 8));
      header = 16;
    } else if (size == 0) {
      // Size 0 means the box runs to the end of the file, which is accepted only at the top level.
      if (container != kTopLevel) return false;
      size = left;
    }
    if (size < header || size > left) return false;
    MutableBytes box = bytes.subspan(pos, size);
    MutableBytes body = box.subspan(header);
    pos += size;
    if (!allowed.contains(type) || (type == fourCC("trak") && !avTrak(body))) {
      makeFree(box, header);
      continue;
    }
    if (table.contains(type)) {
      if (type == fourCC("moov")) movie_seen = true;
      if (!mp4Walk(body, type, movie_seen)) return false;
      continue;
    }
    if (!cleanLeaf(type, body)) return false;
  }
  return true;
}

}  // namespace

Result<Bytes> MP4(ByteView data) {
  if (data.size() < 8 || be32(data, 4) != fourCC("ftyp")) return Fail(ErrRecording());
  Bytes copy(data.begin(), data.end());
  bool movie_seen = false;
  // Without a moov box nothing describes the tracks, so a file of otherwise well-formed boxes is
  // refused too.
  if (!mp4Walk(copy, kTopLevel, movie_seen) || !movie_seen) return Fail(ErrRecording());
  return copy;
}

}  // namespace zelvo::pic::clean
