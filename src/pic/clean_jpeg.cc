#include <cstring>

#include "pic/clean.h"
#include "pic/errors.h"
#include "pic/orientation.h"

namespace zelvo::pic::clean {
namespace {

bool isFrameHeader(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Frame headers, Huffman and arithmetic tables, scans, quantisation tables,
// restart intervals and the rest of the DA to DF range.
bool isDecodingSegment(uint8_t m) { return (m >= 0xC0 && m <= 0xCF && m != 0xC8) || (m >= 0xDA && m <= 0xDF); }

// Application segments and comments: EXIF, XMP, colour profiles, vendor
// data. Dropped (APP0 and APP14 are rebuilt when they are JFIF or Adobe).
bool isMetadataSegment(uint8_t m) { return (m >= 0xE0 && m <= 0xEF) || m == 0xFE; }

bool startsWith(ByteView payload, std::string_view prefix) {
  return payload.size() >= prefix.size() && std::memcmp(payload.data(), prefix.data(), prefix.size()) == 0;
}

// An EXIF block holding nothing but the orientation tag, in big-endian
// order: APP1 marker, length 34, "Exif\0\0", the TIFF header, one directory
// with one SHORT entry and no next directory.
void appendOrientationOnly(Bytes& out, int orientation) {
  static constexpr uint8_t kHead[] = {0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0x00,
                                      0x00, 'M',  'M',  0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,  // TIFF header
                                      0x00, 0x01,                                            // one entry
                                      0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01};       // tag, SHORT, count 1
  out.insert(out.end(), std::begin(kHead), std::end(kHead));
  const uint8_t tail[] = {0x00, static_cast<uint8_t>(orientation), 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  out.insert(out.end(), std::begin(tail), std::end(tail));
}

// The end of a scan's entropy-coded data: the first FF that starts a marker
// (not a stuffed 00, a fill FF or a restart marker), or the end of the data.
size_t scanDataEnd(ByteView data, size_t from) {
  size_t i = from;
  while (i + 1 < data.size()) {
    const void* found = std::memchr(data.data() + i, 0xFF, data.size() - 1 - i);
    if (!found) break;
    i = static_cast<const uint8_t*>(found) - data.data();
    const uint8_t next = data[i + 1];
    if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) return i;
    ++i;
  }
  return data.size();
}

}  // namespace

Result<Bytes> JPEG(ByteView data) {
  if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) return Fail(ErrNotJPEG());
  Bytes out;
  out.reserve(data.size());
  out.insert(out.end(), {0xFF, 0xD8});
  bool frame_seen = false;
  bool scan_seen = false;
  bool exif_seen = false;
  size_t pos = 2;
  while (pos < data.size()) {
    if (data[pos] != 0xFF) return Fail(ErrNotJPEG());
    size_t at = pos + 1;
    while (at < data.size() && data[at] == 0xFF) ++at;
    if (at >= data.size()) return Fail(ErrNotJPEG());
    const uint8_t marker = data[at];
    if (marker == 0xD9) {
      if (!frame_seen || !scan_seen) return Fail(ErrNotJPEG());
      out.insert(out.end(), {0xFF, 0xD9});
      return out;
    }
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) return Fail(ErrNotJPEG());
    if (at + 3 > data.size()) return Fail(ErrNotJPEG());
    const size_t length = ReadBigEndian<uint16_t>(data.subspan(at + 1, 2));
    const size_t end = at + 1 + length;
    if (length < 2 || end > data.size()) return Fail(ErrNotJPEG());
    const ByteView payload = data.subspan(at + 3, length - 2);

    if (isDecodingSegment(marker)) {
      out.push_back(0xFF);
      out.insert(out.end(), data.begin() + at, data.begin() + end);
      frame_seen = frame_seen || isFrameHeader(marker);
    } else if (marker == 0xE0) {
      if (payload.size() >= 14 && startsWith(payload, std::string_view("JFIF\0", 5))) {
        out.insert(out.end(), {0xFF, 0xE0, 0x00, 0x10});
        out.insert(out.end(), payload.begin(), payload.begin() + 12);
        out.insert(out.end(), {0x00, 0x00});
      }
    } else if (marker == 0xEE) {
      if (payload.size() >= 12 && startsWith(payload, "Adobe")) {
        out.insert(out.end(), {0xFF, 0xEE, 0x00, 0x0E});
        out.insert(out.end(), payload.begin(), payload.begin() + 12);
      }
    } else if (marker == 0xE1 && !exif_seen && !scan_seen && payload.size() > 14 &&
               startsWith(payload, std::string_view("Exif\0\0", 6))) {
      // The block viewers take the orientation from: everything in it goes
      // but the orientation, without which the photo would show sideways.
      exif_seen = true;
      const int orientation = tiffOrientation(payload.subspan(6));
      if (orientation != 1) appendOrientationOnly(out, orientation);
    } else if (!isMetadataSegment(marker)) {
      return Fail(ErrNotJPEG());
    }
    pos = end;
    if (marker == 0xDA) {
      pos = scanDataEnd(data, end);
      out.insert(out.end(), data.begin() + end, data.begin() + pos);
      scan_seen = true;
    }
  }
  return Fail(ErrNotJPEG());
}

}  // namespace zelvo::pic::clean
