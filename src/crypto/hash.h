// SHA-256 and HMAC-SHA256. (SHA-3 and SHAKE are in keccak.h.)
// Every function is safe for concurrent use.
#pragma once

#include <array>
#include <initializer_list>
#include <span>

#include "base/bytes.h"
#include "base/secret.h"

struct evp_md_ctx_st;

namespace zelvo::crypto {

// A SHA-256 digest taken piece by piece, for data that is never held whole
// (record files). Not safe for concurrent use.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(Sha256Hasher&& other) noexcept;
  Sha256Hasher& operator=(Sha256Hasher&& other) noexcept;
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void Update(ByteView data);
  // The digest of everything given so far; the hasher then starts afresh.
  std::array<uint8_t, 32> Finish();

 private:
  evp_md_ctx_st* ctx_;
};

// The 32-byte SHA-256 digest of `data`.
std::array<uint8_t, 32> Sha256(ByteView data);

// The SHA-256 digest of the parts one after another (a label and fields),
// without joining them first.
std::array<uint8_t, 32> Sha256(std::initializer_list<ByteView> parts);

// The 32-byte HMAC-SHA256 of `data` under `key` (any length, empty too).
// The result is returned as a Secret because it is often a key (ratchet
// chain and message keys); a tag can be read through view(). Never fails.
Secret hmacSHA256(ByteView key, ByteView data);

// HMAC-SHA256 under one key for several messages (a chain key's two MACs,
// HKDF's blocks): the key is taken in once, as the SHA-256 states after the
// inner and the outer padded key block, and each message starts from copies
// of them. Safe for concurrent use once made; never fails.
class HmacSha256Key {
 public:
  explicit HmacSha256Key(ByteView key);
  ~HmacSha256Key();
  HmacSha256Key(const HmacSha256Key&) = delete;
  HmacSha256Key& operator=(const HmacSha256Key&) = delete;

  // The 32-byte MAC of the parts one after another, written to `out`.
  void Mac(std::initializer_list<ByteView> parts, std::span<uint8_t, 32> out) const;

 private:
  evp_md_ctx_st* inner_;  // SHA-256 after (key ⊕ ipad)
  evp_md_ctx_st* outer_;  // SHA-256 after (key ⊕ opad)
};

}  // namespace zelvo::crypto
