/*
 * Shares one key through OpenSSL's own reference count: copying a handle adds a reference, moving
 * passes it on, and destroying or overwriting a handle drops the one it held.
 */
#include "crypto/pkey.h"

#include <openssl/evp.h>

#include <string>
#include <utility>

#include "crypto/library_error.h"

namespace zelvo::crypto {

PkeyHandle::~PkeyHandle() { EVP_PKEY_free(key_); }

PkeyHandle::PkeyHandle(const PkeyHandle& other) : key_(other.key_) {
  if (key_) EVP_PKEY_up_ref(key_);
}

PkeyHandle& PkeyHandle::operator=(const PkeyHandle& other) {
  if (this != &other) {
    if (other.key_) EVP_PKEY_up_ref(other.key_);
    EVP_PKEY_free(key_);
    key_ = other.key_;
  }
  return *this;
}

PkeyHandle::PkeyHandle(PkeyHandle&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}

PkeyHandle& PkeyHandle::operator=(PkeyHandle&& other) noexcept {
  if (this != &other) {
    EVP_PKEY_free(key_);
    key_ = std::exchange(other.key_, nullptr);
  }
  return *this;
}

Secret PkeyHandle::RawPrivate(size_t size, std::string_view what) const {
  Secret out(size);
  size_t len = out.size();
  // `len` goes in as the buffer's capacity and comes back as the bytes written, so a key shorter
  // than `size` stops here instead of returning with a tail that is no key material.
  if (key_ == nullptr || EVP_PKEY_get_raw_private_key(key_, out.data(), &len) != 1 || len != out.size()) {
    Fatal(std::string(what) + ": " + LibraryErrorText());
  }
  return out;
}

}  // namespace zelvo::crypto
