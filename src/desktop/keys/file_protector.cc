/*
 * Keeps a random protector key in a file and seals the key-encryption key under it. Protect makes
 * that file when needed, Unprotect only reads it, and Forget shreds it, after which earlier blobs
 * no longer open.
 */
#include "desktop/keys/file_protector.h"

#include "base/atomic_file.h"
#include "crypto/random.h"
#include "desktop/keys/key_errors.h"
#include "desktop/keys/shred.h"

namespace zelvo::desktop::keys {
namespace {

constexpr std::string_view kFileMagic = "KF1";
constexpr size_t kKeySize = 32;

}  // namespace

Result<Bytes> FileProtector::Protect(const Secret& kek) {
  std::filesystem::path file = root_ / "kek.key";
  Result<std::optional<Bytes>> held = ReadKeyFile(file);
  if (!held) return Fail(held.error());
  Secret key;
  // A key of the right size is reused, so blobs sealed earlier still open. One of another length,
  // say 31 bytes, is wiped from memory and replaced.
  if (*held && (*held)->size() == kKeySize) {
    key = Secret(std::move(**held));
  } else {
    if (*held) SecureWipe(**held);
    key = Secret(kKeySize);
    crypto::Rand(key.span());
    // Written before sealing, so a failed write never returns a blob whose key was not kept.
    if (Status w = WriteFileAtomic(file, key); !w) return Fail(w.error());
  }
  return sealWithProtector(kFileMagic, key, kek);
}

Result<Secret> FileProtector::Unprotect(ByteView blob) {
  Result<std::optional<Bytes>> held = ReadKeyFile(root_ / "kek.key");
  if (!held) return Fail(held.error());
  if (!*held) return Fail(ErrKekGone());
  Secret key(std::move(**held));
  return openWithProtector(kFileMagic, key, blob);
}

Status FileProtector::Forget() {
  // Both files are tried even when the first fails; the first error is the one reported.
  Status a = ShredFile(root_ / "kek.key");
  Status b = ShredFile(root_ / "kek.key.tmp");
  if (!a) return a;
  return b;
}

}  // namespace zelvo::desktop::keys
