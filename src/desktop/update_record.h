// A signed release record of the desktop program for Linux, as the relay
// serves it in "/download/versions.json" under the member "linux-x86_64",
// and the checks of the record and of a downloaded program file.
//
// The signature is plain Ed25519 over the text "ZELVO-LINUX-UPDATE-1",
// version, build, SHA-256 hex and size, joined by line feeds. The label and
// member are this platform's own, so a release signed for another platform
// can never be installed here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"

namespace zelvo::desktop {

inline constexpr char kUpdateLabel[] = "ZELVO-LINUX-UPDATE-1";
inline constexpr char kReleaseMember[] = "linux-x86_64";
inline constexpr char kReleaseFile[] = "zelvo-linux-x86_64";
inline constexpr int64_t kMaxProgramSize = 200 << 20;
inline constexpr size_t kMaxReleaseList = 65536;

// "update: no update-signing key in this build": the program was built
// without one, so it trusts no record at all.
const Error& ErrNoUpdateKey();
// "update: record is corrupt": a field breaks its rule.
const Error& ErrRecordCorrupt();
// "update: signature mismatch".
const Error& ErrSignatureMismatch();
// "update: not newer than installed".
const Error& ErrNotNewer();
// "update: versions.json not read": too long or not the list.
const Error& ErrListNotRead();
// "update: file does not match the record": the base of the file errors
// "...: size %d, want %d", "...: SHA-256" and "...: got %d bytes, want %d".
const Error& ErrFileMismatch();
// ErrFileMismatch with a detail after it: "update: file does not match
// the record" + detail.
Error FileMismatch(std::string detail);

struct Update {
  std::string Version;
  int64_t Build = 0;
  std::string File;
  std::string SHA256;
  int64_t Size = 0;
  std::string Sig;

  bool operator==(const Update&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("version", &Update::Version), json::F("build", &Update::Build),
                      json::F("file", &Update::File),       json::F("sha256", &Update::SHA256),
                      json::F("size", &Update::Size),       json::F("sig", &Update::Sig)};
  }

  // The bytes the signature covers.
  std::string Message() const;
  // The record's rules, then the signature under `pub`, then whether its
  // build is above `running`. An empty `pub` (a build without a key) refuses
  // every record before any of these. Errors: ErrNoUpdateKey,
  // ErrRecordCorrupt, ErrSignatureMismatch, ErrNotNewer.
  Status Check(ByteView pub, int64_t running) const;
  // Whether `path` is a regular file (not followed through a link) of Size
  // bytes whose SHA-256 is SHA256; open and read errors as they come.
  Status CheckFile(const std::filesystem::path& path) const;
  // As CheckFile for a file whose SHA-256 (lower-case hex) was taken while
  // it was written: the file's kind and size are checked on disk, the digest
  // against the record.
  Status CheckFileDigest(const std::filesystem::path& path, std::string_view sha256) const;
};

// The release list; no record for this platform means no release.
struct ReleaseList {
  std::optional<Update> Linux;
  static constexpr auto JsonFields() { return std::tuple{json::F(kReleaseMember, &ReleaseList::Linux)}; }
};

// The update-signing key built into the program (the build setting
// ZELVO_UPDATE_KEY, base64); empty in a build made without one, whose
// program then refuses every update. A value that is neither empty nor 32
// bytes of base64 stops the process.
const Bytes& BuiltInUpdateKey();

}  // namespace zelvo::desktop
