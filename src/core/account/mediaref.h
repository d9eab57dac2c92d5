// References to encrypted photos, voice notes and round videos in the
// relay's file store, as bodies and chat lines carry them, and the check of
// a recording's reference. Plain values; pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/json.h"

namespace zelvo::core {

inline constexpr int64_t kMaxBlobSize = 16 * 1024 * 1024;
inline constexpr int64_t kBlobUnit = 256 * 1024;

struct PhotoRef {
  std::string File;  // unpadded URL-safe base64 of a 16-byte file ID
  Bytes Key;         // 32 bytes
  Bytes SHA;         // 32 bytes
  // Bytes of the sealed blob. Stored messages may also hold -1 (the file is
  // not on the relay) and 0 (only a local copy exists): readers keep them.
  int64_t Size = 0;
  int64_t W = 0;
  int64_t H = 0;
  bool Once = false;  // view once

  bool operator==(const PhotoRef&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("file", &PhotoRef::File), json::F("key", &PhotoRef::Key),
                      json::F("sha", &PhotoRef::SHA),   json::F("size", &PhotoRef::Size),
                      json::F("w", &PhotoRef::W),       json::F("h", &PhotoRef::H),
                      json::F("once", &PhotoRef::Once, json::kOmitEmpty)};
  }
};

struct MediaRef {
  std::string File;
  Bytes Key;
  Bytes SHA;
  int64_t Size = 0;  // as PhotoRef::Size
  int64_t Dur = 0;  // milliseconds
  std::string Mime;
  Bytes Wave;  // waveform, at most 64 bytes
  bool Once = false;

  // A round video rather than a voice note: the media type begins "video/".
  bool Round() const { return Mime.starts_with("video/"); }

  bool operator==(const MediaRef&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("file", &MediaRef::File), json::F("key", &MediaRef::Key),
                      json::F("sha", &MediaRef::SHA),   json::F("size", &MediaRef::Size),
                      json::F("dur", &MediaRef::Dur),   json::F("mime", &MediaRef::Mime),
                      json::F("wave", &MediaRef::Wave, json::kOmitEmpty),
                      json::F("once", &MediaRef::Once, json::kOmitEmpty)};
  }
};

// True when `file` is strict unpadded URL-safe base64 of exactly 16 bytes.
bool FileIDOK(std::string_view file);

// True for a sealed blob size: 1..16 MiB and a whole number of 256 KiB units.
inline bool BlobSizeOK(int64_t size) { return size >= 1 && size <= kMaxBlobSize && size % kBlobUnit == 0; }

// True when `ref` is present, its MIME type is one of `kind` ("voice" or
// "round"), the file ID, key, hash and size are well formed, the duration is
// 1 to MaxDur of the kind (core/tables.h), and the waveform has at most 64
// bytes.
bool mediaOK(std::string_view kind, const MediaRef* ref);

}  // namespace zelvo::core
