#include "crypto/hash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "crypto/library_error.h"
#include "crypto/non_null.h"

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

using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

constexpr size_t kBlock = 64;  // SHA-256's block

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
  Secret out(32);
  HmacSha256Key(key).Mac({data}, std::span<uint8_t, 32>(out.data(), 32));
  return out;
}

// RFC 2104: a key longer than a block is hashed first; the block key is the
// key padded with zeros.
HmacSha256Key::HmacSha256Key(ByteView key) : inner_(EVP_MD_CTX_new()), outer_(EVP_MD_CTX_new()) {
  std::array<uint8_t, kBlock> block{};
  if (key.size() > kBlock) {
    std::array<uint8_t, 32> hashed = Sha256(key);
    std::copy(hashed.begin(), hashed.end(), block.begin());
    SecureWipe(hashed.data(), hashed.size());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  bool ok = inner_ != nullptr && outer_ != nullptr;
  for (uint8_t& b : block) b ^= 0x36;
  ok = ok && EVP_DigestInit_ex2(inner_, Sha256Md(), nullptr) == 1 && EVP_DigestUpdate(inner_, block.data(), kBlock) == 1;
  for (uint8_t& b : block) b ^= 0x36 ^ 0x5c;
  ok = ok && EVP_DigestInit_ex2(outer_, Sha256Md(), nullptr) == 1 && EVP_DigestUpdate(outer_, block.data(), kBlock) == 1;
  SecureWipe(block.data(), block.size());
  if (!ok) Fatal("HMAC-SHA256: " + LibraryErrorText());
}

// Freeing a context wipes its state.
HmacSha256Key::~HmacSha256Key() {
  EVP_MD_CTX_free(inner_);
  EVP_MD_CTX_free(outer_);
}

void HmacSha256Key::Mac(std::initializer_list<ByteView> parts, std::span<uint8_t, 32> out) const {
  // Each message works on a copy of the keyed states, which stay as they
  // are for the next one (and for other threads).
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::array<uint8_t, 32> inner;
  bool ok = ctx != nullptr && EVP_MD_CTX_copy_ex(ctx.get(), inner_) == 1;
  for (ByteView part : parts) ok = ok && EVP_DigestUpdate(ctx.get(), NonNull(part), part.size()) == 1;
  ok = ok && EVP_DigestFinal_ex(ctx.get(), inner.data(), nullptr) == 1 && EVP_MD_CTX_copy_ex(ctx.get(), outer_) == 1 &&
       EVP_DigestUpdate(ctx.get(), inner.data(), inner.size()) == 1 &&
       EVP_DigestFinal_ex(ctx.get(), out.data(), nullptr) == 1;
  SecureWipe(inner.data(), inner.size());
  if (!ok) Fatal("HMAC-SHA256: " + LibraryErrorText());
}

}  // namespace zelvo::crypto
