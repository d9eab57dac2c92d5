/*
 * Decides whether a release record may be used and whether a file on disk is the one it describes.
 * Check() takes the record through its field rules, the signature over Message() and the build
 * comparison, stopping at the first failure. CheckFile() and CheckFileDigest() tie a file to the
 * record, both starting from openSized(). The named errors are single shared values, so that
 * callers can tell them apart with Is(), and FileMismatch() adds a detail while still wrapping its
 * base.
 */
#include "desktop/update_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "base/encoding.h"
#include "base/fatal.h"
#include "crypto/ed25519.h"
#include "crypto/hash.h"

#ifndef ZELVO_UPDATE_KEY
#error "ZELVO_UPDATE_KEY (the update-signing public key, base64; empty for none) must be set by the build"
#endif

namespace zelvo::desktop {
namespace {

// An error that reads as its cause followed by a detail, and wraps the cause.
class Detailed final : public ErrorNode {
 public:
  // The cause sits in a one-element array because Wrapped() returns a span, which needs storage
  // that lives as long as the node.
  Detailed(Error cause, std::string detail) : cause_{std::move(cause)}, detail_(std::move(detail)) {}
  std::string Message() const override { return cause_[0].Message() + detail_; }
  std::span<const Error> Wrapped() const override { return cause_; }

 private:
  std::array<Error, 1> cause_;
  std::string detail_;
};

// Since a line feed is not among the accepted characters, a version cannot shift the
// line-separated fields of Message(). "1.4.0-rc1" passes, "1.4 beta" fails on the space.
bool validVersion(const std::string& v) {
  if (v.empty() || v.size() > 32) return false;
  for (char c : v) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

// Upper-case digits are refused because the digest is later compared as text, not as bytes.
bool validHash(const std::string& h) {
  if (h.size() != 64) return false;
  for (char c : h) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Error sysError(const std::filesystem::path& p, int err) {
  return Error::New("update: " + p.string() + ": " + std::error_code(err, std::generic_category()).message());
}

}  // namespace

const Error& ErrNoUpdateKey() {
  static const Error e = Error::New("update: no update-signing key in this build");
  return e;
}
const Error& ErrRecordCorrupt() {
  static const Error e = Error::New("update: record is corrupt");
  return e;
}
const Error& ErrSignatureMismatch() {
  static const Error e = Error::New("update: signature mismatch");
  return e;
}
const Error& ErrNotNewer() {
  static const Error e = Error::New("update: not newer than installed");
  return e;
}
const Error& ErrListNotRead() {
  static const Error e = Error::New("update: versions.json not read");
  return e;
}
const Error& ErrFileMismatch() {
  static const Error e = Error::New("update: file does not match the record");
  return e;
}

Error FileMismatch(std::string detail) { return Error(std::make_shared<const Detailed>(ErrFileMismatch(), std::move(detail))); }

// Order and separators are part of what was signed, so changing either makes existing signatures
// fail. The text has five lines and no line feed after the last.
std::string Update::Message() const {
  return std::string(kUpdateLabel) + "\n" + Version + "\n" + std::to_string(Build) + "\n" + SHA256 + "\n" +
         std::to_string(Size);
}

Status Update::Check(ByteView pub, int64_t running) const {
  if (pub.empty()) return Fail(ErrNoUpdateKey());
  // The field rules run before Message() is built, so the signature is only tried over text of a
  // known shape. The upper limit, 200 << 20 or 209,715,200 bytes, also keeps the later Size + 1
  // from overflowing.
  if (!validVersion(Version) || Build <= 0 || !validHash(SHA256) || Size < 1 || Size > kMaxProgramSize) {
    return Fail(ErrRecordCorrupt());
  }
  Result<Bytes> sig = Unbase64(Sig);
  if (!sig || sig->size() != crypto::kEd25519SignatureSize || pub.size() != crypto::kEd25519PublicKeySize) {
    return Fail(ErrSignatureMismatch());
  }
  std::string msg = Message();
  if (!crypto::Ed25519Verify(pub, ByteView(reinterpret_cast<const uint8_t*>(msg.data()), msg.size()), *sig)) {
    return Fail(ErrSignatureMismatch());
  }
  // Comes last, so ErrNotNewer implies that the signature held; Updater::Fetch() relies on that
  // when it treats this error as "nothing new". With 41 running, build 41 is refused and 42
  // passes.
  if (Build <= running) return Fail(ErrNotNewer());
  return {};
}

// Opens `path` without following a link and checks that it is a regular
// file of `size` bytes; the open descriptor.
static Result<int> openSized(const std::filesystem::path& path, int64_t size) {
  // O_NOFOLLOW fails the open when the last path component is a link. O_NONBLOCK keeps it from
  // waiting for a writer when the path is a FIFO, which the kind check below then refuses.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Fail(sysError(path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close() may overwrite errno.
    int err = errno;
    ::close(fd);
    return Fail(sysError(path, err));
  }
  if (!S_ISREG(st.st_mode) || st.st_size != size) {
    ::close(fd);
    return Fail(FileMismatch(": size " + std::to_string(st.st_size) + ", want " + std::to_string(size)));
  }
  // The caller owns the descriptor from here and must close it.
  return fd;
}

Status Update::CheckFileDigest(const std::filesystem::path& path, std::string_view sha256) const {
  Result<int> fd = openSized(path, Size);
  if (!fd) return Fail(fd.error());
  ::close(*fd);
  if (sha256 != SHA256) return Fail(FileMismatch(": SHA-256"));
  return {};
}

Status Update::CheckFile(const std::filesystem::path& path) const {
  Result<int> opened = openSized(path, Size);
  if (!opened) return Fail(opened.error());
  int fd = *opened;
  crypto::Sha256Hasher hasher;
  std::array<uint8_t, 1 << 16> buf;
  int64_t left = Size + 1;  // a file that grows meanwhile shows as a mismatch
  while (left > 0) {
    // A file of the right length ends the loop at end of file with left at 1. One that shrank or
    // grew after openSized() yields another digest and fails the comparison below.
    ssize_t n = ::read(fd, buf.data(), static_cast<size_t>(std::min<int64_t>(left, buf.size())));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Fail(sysError(path, err));
    }
    if (n == 0) break;
    hasher.Update(ByteView(buf.data(), static_cast<size_t>(n)));
    left -= n;
  }
  ::close(fd);
  std::array<uint8_t, 32> digest = hasher.Finish();
  if (Hex(digest) != SHA256) return Fail(FileMismatch(": SHA-256"));
  return {};
}

const Bytes& BuiltInUpdateKey() {
  // The static's initialiser runs on the first call, and threads arriving meanwhile wait for it,
  // so a malformed key stops the process then and not at load time.
  static const Bytes key = [] {
    // No key stays empty, never a stand-in value: any fixed key (all zeros
    // among them) is one whose signatures somebody can make.
    if (std::string_view(ZELVO_UPDATE_KEY).empty()) return Bytes();
    Result<Bytes> k = Unbase64(ZELVO_UPDATE_KEY);
    if (!k || k->size() != crypto::kEd25519PublicKeySize) Fatal("updatekey: открытый ключ выпуска испорчен");
    return *k;
  }();
  return key;
}

}  // namespace zelvo::desktop
