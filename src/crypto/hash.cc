#include "crypto/hash.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <utility>

#include "crypto/library_error.h"

namespace zelvo::crypto {
namespace {

// OpenSSL looks algorithms up by name on every implicit use; fetching once
// keeps that lookup (and its lock) off every call. Fetched objects are
// immutable and shared between threads; they live as long as the process.
const EVP_MD* Sha256Md() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  if (md == nullptr) Fatal("SHA-256: " + LibraryErrorText());
  return md;
}

// An HMAC context with its digest already chosen; each call copies it and
// only sets the key.
const EVP_MAC_CTX* HmacTemplate() {
  static EVP_MAC_CTX* const ctx = [] {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* c = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    EVP_MAC_free(mac);  // the context keeps its own reference
    char digest[] = "SHA2-256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    if (c == nullptr || EVP_MAC_CTX_set_params(c, params) != 1) {
      Fatal("HMAC-SHA256: " + LibraryErrorText());
    }
    return c;
  }();
  return ctx;
}

using MacCtx = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;

// A zero-length update with a null pointer is refused by some providers.
const uint8_t* NonNull(ByteView b) {
  static const uint8_t empty = 0;
  return b.empty() ? &empty : b.data();
}

}  // namespace

Sha256Hasher::Sha256Hasher() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex2(ctx_, Sha256Md(), nullptr) != 1) Fatal("SHA-256: " + LibraryErrorText());
}

Sha256Hasher::~Sha256Hasher() { EVP_MD_CTX_free(ctx_); }

Sha256Hasher::Sha256Hasher(Sha256Hasher&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

void Sha256Hasher::Update(ByteView data) {
  if (EVP_DigestUpdate(ctx_, NonNull(data), data.size()) != 1) Fatal("SHA-256: " + LibraryErrorText());
}

std::array<uint8_t, 32> Sha256Hasher::Finish() {
  std::array<uint8_t, 32> out;
  if (EVP_DigestFinal_ex(ctx_, out.data(), nullptr) != 1 || EVP_DigestInit_ex2(ctx_, Sha256Md(), nullptr) != 1) {
    Fatal("SHA-256: " + LibraryErrorText());
  }
  return out;
}

std::array<uint8_t, 32> Sha256(std::initializer_list<ByteView> parts) {
  Sha256Hasher hasher;
  for (ByteView part : parts) hasher.Update(part);
  return hasher.Finish();
}

std::array<uint8_t, 32> Sha256(ByteView data) {
  std::array<uint8_t, 32> out;
  if (EVP_Digest(NonNull(data), data.size(), out.data(), nullptr, Sha256Md(), nullptr) != 1) {
    Fatal("SHA-256: " + LibraryErrorText());
  }
  return out;
}

Secret hmacSHA256(ByteView key, ByteView data) {
  MacCtx ctx(EVP_MAC_CTX_dup(HmacTemplate()), EVP_MAC_CTX_free);
  Secret out(32);
  size_t len = 0;
  bool ok = ctx && EVP_MAC_init(ctx.get(), NonNull(key), key.size(), nullptr) == 1 &&
            EVP_MAC_update(ctx.get(), NonNull(data), data.size()) == 1 &&
            EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) == 1 && len == out.size();
  if (!ok) Fatal("HMAC-SHA256: " + LibraryErrorText());
  return out;
}

HmacSha256Key::HmacSha256Key(ByteView key) : keyed_(EVP_MAC_CTX_dup(HmacTemplate())) {
  if (keyed_ == nullptr || EVP_MAC_init(keyed_, NonNull(key), key.size(), nullptr) != 1) {
    Fatal("HMAC-SHA256: " + LibraryErrorText());
  }
}

HmacSha256Key::~HmacSha256Key() { EVP_MAC_CTX_free(keyed_); }

void HmacSha256Key::Mac(std::initializer_list<ByteView> parts, std::span<uint8_t, 32> out) const {
  // Each message works on a copy of the keyed context, which stays as it
  // is for the next one (and for other threads).
  MacCtx ctx(EVP_MAC_CTX_dup(keyed_), EVP_MAC_CTX_free);
  bool ok = ctx != nullptr;
  for (ByteView part : parts) ok = ok && EVP_MAC_update(ctx.get(), NonNull(part), part.size()) == 1;
  size_t len = 0;
  ok = ok && EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) == 1 && len == out.size();
  if (!ok) Fatal("HMAC-SHA256: " + LibraryErrorText());
}

}  // namespace zelvo::crypto
