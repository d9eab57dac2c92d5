/*
 * Holds one 32-byte key, read from a file or newly made in it, and uses it to seal and open other
 * keys. Wrap puts a random nonce in front of the sealed bytes and Unwrap splits at the same place,
 * so the two must agree on nonce size and label.
 */
#include "phone/key_vault.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "crypto/aead.h"
#include "crypto/random.h"
#include "i18n/err.h"

namespace zelvo::phone {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
// Passed to both Seal and Open; with another label, keys wrapped earlier no longer open.
constexpr std::string_view kLabel = "zelvo-phone-vault";

ByteView Label() { return ByteView(reinterpret_cast<const uint8_t*>(kLabel.data()), kLabel.size()); }

Error VaultError(std::string why) { return i18n::WithCause(i18n::E("err.core.vault"), Error::New(std::move(why))); }

}  // namespace

Result<KeyFileVault> KeyFileVault::Open(const std::filesystem::path& file) {
  if (std::filesystem::exists(file)) {
    std::ifstream in(file, std::ios::binary);
    Bytes key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return Fail(VaultError("cannot read " + file.string()));
    if (key.size() != kKeySize) return Fail(VaultError(file.string() + " does not hold a 32-byte key"));
    return KeyFileVault(Secret(std::move(key)));
  }
  Secret key(crypto::Rand(kKeySize));
  // O_EXCL makes this fail if the file appeared after the check above, so an existing key is not
  // overwritten.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return Fail(VaultError("cannot create " + file.string()));
  // The fresh key is used only after all its bytes are written and flushed, since whatever it
  // wraps is lost without it.
  const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) return Fail(VaultError("cannot write " + file.string()));
  return KeyFileVault(std::move(key));
}

Result<Bytes> KeyFileVault::Wrap(ByteView key) {
  Bytes out = crypto::Rand(kNonceSize);
  Bytes sealed = crypto::Seal(key_.view(), out, key, Label());
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

Result<Secret> KeyFileVault::Unwrap(ByteView wrapped) {
  // The split below needs 12 bytes at least; 40 bytes, say, become a 12-byte nonce and 28 sealed
  // bytes.
  if (wrapped.size() < kNonceSize) return Fail(VaultError("wrapped key too short"));
  Result<Bytes> key = crypto::Open(key_.view(), wrapped.first(kNonceSize), wrapped.subspan(kNonceSize), Label());
  if (!key) return Fail(VaultError("wrapped key does not open"));
  return Secret(std::move(*key));
}

}  // namespace zelvo::phone
