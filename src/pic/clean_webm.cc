#include <algorithm>
#include <bit>
#include <optional>
#include <span>
#include <unordered_set>

#include "pic/clean.h"
#include "pic/errors.h"

namespace zelvo::pic::clean {
namespace {

using MutableBytes = std::span<uint8_t>;
using IdSet = std::unordered_set<uint32_t>;

// Element IDs, with their length marker as they stand in the file.
constexpr uint32_t kEBMLHeader = 0x1A45DFA3;
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kInfo = 0x1549A966;
constexpr uint32_t kTracks = 0x1654AE6B;
constexpr uint32_t kTrackEntry = 0xAE;
constexpr uint32_t kVideo = 0xE0;
constexpr uint32_t kAudio = 0xE1;
constexpr uint32_t kVoid = 0xEC;
constexpr uint32_t kCRC32 = 0xBF;

const IdSet kSegmentKids = {0x114D9B74, kInfo, kTracks, 0x1C53BB6B, kCluster, kVoid, kCRC32};
const IdSet kClusterKids = {0xE7, 0xA3, 0xA0, 0xA7, 0xAB, 0x5854, 0xAF, kVoid, kCRC32};
const IdSet kInfoKids = {0x2AD7B1, 0x4489, kVoid, kCRC32};
const IdSet kTrackEntryKids = {0xD7,   0x73C5, 0x83,   0xB9,     0x88,   0x55AA, 0x9C,     0x86,  0x63A2, 0x22B59C,
                               kVideo, kAudio, 0x6D80, 0x23E383, 0x56AA, 0x56BB, 0x23314F, kVoid, kCRC32};
const IdSet kVideoKids = {0xB0,   0xBA, 0x54B0, 0x54BA, 0x54B2, 0x54AA,   0x54BB, 0x54CC,
                          0x54DD, 0x9A, 0x53B8, 0x53C0, 0x55B0, 0x2383E3, kVoid,  kCRC32};
const IdSet kAudioKids = {0xB5, 0x78B5, 0x9F, 0x6264, kVoid, kCRC32};

constexpr size_t kMaxIdLength = 4;
constexpr size_t kMaxSizeLength = 8;

struct VInt {
  uint64_t value = 0;
  size_t length = 0;
  bool open = false;
};

// A variable-length integer at `pos`: its length is the count of leading
// zero bits of the first byte plus one. IDs keep their marker bit; sizes
// drop it, and all value bits set mark an open size.
std::optional<VInt> readVInt(ByteView b, size_t pos, bool keep_marker, size_t max_length) {
  if (pos >= b.size() || b[pos] == 0) return std::nullopt;
  const size_t length = std::countl_zero(b[pos]) + 1;
  if (length > max_length || length > b.size() - pos) return std::nullopt;
  VInt v{0, length, false};
  for (size_t i = 0; i < length; ++i) v.value = v.value << 8 | b[pos + i];
  if (!keep_marker) {
    const uint64_t value_bits = (uint64_t{1} << (7 * length)) - 1;
    v.value &= value_bits;
    v.open = v.value == value_bits;
  }
  return v;
}

struct Element {
  uint32_t id = 0;
  size_t header = 0;
  uint64_t size = 0;  // of the body; meaningless when open
  bool open = false;
  size_t Length() const { return header + static_cast<size_t>(size); }
};

// The element at `pos`, or nothing when it is malformed: an ID or size that
// is invalid or runs past the end, or a body longer than the bytes left.
std::optional<Element> readElement(ByteView b, size_t pos) {
  auto id = readVInt(b, pos, true, kMaxIdLength);
  if (!id) return std::nullopt;
  auto size = readVInt(b, pos + id->length, false, kMaxSizeLength);
  if (!size) return std::nullopt;
  Element e{static_cast<uint32_t>(id->value), id->length + size->length, size->value, size->open};
  if (!e.open && e.size > b.size() - pos - e.header) return std::nullopt;
  return e;
}

// Overwrites the element with a Void element of the same length: ID EC, a
// size field filling the rest of the old header (at most 8 bytes), zeros.
void toVoid(MutableBytes element, size_t header) {
  std::fill(element.begin(), element.end(), uint8_t{0});
  element[0] = static_cast<uint8_t>(kVoid);
  const size_t n = std::min(header - 1, kMaxSizeLength);
  uint64_t value = element.size() - 1 - n;
  for (size_t i = n; i >= 1; --i, value >>= 8) element[i] = static_cast<uint8_t>(value);
  element[1] |= static_cast<uint8_t>(0x80 >> (n - 1));
}

void zeroBody(MutableBytes element, const Element& e) {
  std::fill(element.begin() + e.header, element.end(), uint8_t{0});
}

// Walks the children of a master element's body; every child must be
// whole and sized. `visit` gets each child's bytes and returns false to
// fail the walk.
template <class Visit>
bool forEachSizedChild(MutableBytes body, Visit visit) {
  size_t pos = 0;
  while (pos < body.size()) {
    auto e = readElement(body, pos);
    if (!e || e->open) return false;
    MutableBytes element = body.subspan(pos, e->Length());
    if (!visit(*e, element)) return false;
    pos += e->Length();
  }
  return true;
}

bool filterKids(MutableBytes body, const IdSet& kept) {
  return forEachSizedChild(body, [&](const Element& e, MutableBytes element) {
    if (e.id == kVoid || e.id == kCRC32) {
      zeroBody(element, e);
    } else if (!kept.contains(e.id)) {
      toVoid(element, e.header);
    } else if (e.id == kVideo) {
      return filterKids(element.subspan(e.header), kVideoKids);
    } else if (e.id == kAudio) {
      return filterKids(element.subspan(e.header), kAudioKids);
    }
    return true;
  });
}

bool cleanTracks(MutableBytes body) {
  return forEachSizedChild(body, [](const Element& e, MutableBytes element) {
    if (e.id == kTrackEntry) return filterKids(element.subspan(e.header), kTrackEntryKids);
    if (e.id == kVoid) {
      zeroBody(element, e);
    } else if (e.id != kCRC32) {
      toVoid(element, e.header);
    }
    return true;
  });
}

bool cleanCluster(MutableBytes body) {
  return forEachSizedChild(body, [](const Element& e, MutableBytes element) {
    if (e.id == kVoid) {
      zeroBody(element, e);
    } else if (!kClusterKids.contains(e.id)) {
      toVoid(element, e.header);
    }
    return true;
  });
}

// The end of an open-size cluster (a live recording's): the first element
// that cannot be a cluster child, or the end of the data.
std::optional<size_t> clusterEnd(ByteView b, size_t pos) {
  while (pos < b.size()) {
    auto e = readElement(b, pos);
    if (!e) return std::nullopt;
    if (!kClusterKids.contains(e->id)) return pos;
    if (e->open) return std::nullopt;
    pos += e->Length();
  }
  return pos;
}

bool cleanSegment(MutableBytes body) {
  size_t pos = 0;
  while (pos < body.size()) {
    auto e = readElement(body, pos);
    if (!e) return false;
    if (e->open) {
      if (e->id != kCluster) return false;
      auto end = clusterEnd(body, pos + e->header);
      if (!end) return false;
      pos = *end;
      continue;
    }
    MutableBytes element = body.subspan(pos, e->Length());
    pos += e->Length();
    if (!kSegmentKids.contains(e->id)) {
      toVoid(element, e->header);
    } else if (e->id == kVoid) {
      zeroBody(element, *e);
    } else if (e->id == kInfo) {
      if (!filterKids(element.subspan(e->header), kInfoKids)) return false;
    } else if (e->id == kTracks) {
      if (!cleanTracks(element.subspan(e->header))) return false;
    } else if (e->id == kCluster) {
      if (!cleanCluster(element.subspan(e->header))) return false;
    }
  }
  return true;
}

}  // namespace

Result<Bytes> WebM(ByteView data) {
  auto header = readElement(data, 0);
  if (!header || header->id != kEBMLHeader || header->open) return Fail(ErrRecording());
  const size_t start = header->Length();
  auto segment = readElement(data, start);
  if (!segment || segment->id != kSegment) return Fail(ErrRecording());
  if (!segment->open && start + segment->Length() != data.size()) return Fail(ErrRecording());
  Bytes copy(data.begin(), data.end());
  if (!cleanSegment(MutableBytes(copy).subspan(start + segment->header))) return Fail(ErrRecording());
  return copy;
}

}  // namespace zelvo::pic::clean
