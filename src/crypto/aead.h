// AES-256-GCM, the one authenticated encryption of the protocol: 32-byte
// keys, 12-byte nonces, 16-byte tags. A ciphertext is the encrypted bytes
// followed by the tag, always 16 bytes longer than its plaintext; the nonce
// is not part of it.
//
// Wrong key lengths (and a wrong nonce length when sealing) come only from
// our own code and stop the process; a ciphertext that does not
// authenticate, or a wrong nonce length when opening, is ErrDecrypt
// (err.core.decrypt, errors.h).
#pragma once

#include <span>

#include "base/bytes.h"
#include "base/error.h"

// OpenSSL's own types, declared here so that this header does not bring
// OpenSSL's global names (among them a type called DH) to its users.
struct evp_cipher_ctx_st;

namespace zelvo::crypto {

inline constexpr size_t kAeadKeySize = 32;
inline constexpr size_t kAeadNonceSize = 12;
// A key and then a nonce, as one key derivation gives both.
inline constexpr size_t kAeadKeyAndNonceSize = kAeadKeySize + kAeadNonceSize;
inline constexpr size_t kAeadTagSize = 16;

// An AES-256-GCM cipher for one key (`aead`), for callers that seal or open
// many pieces under the same key. Owns the expanded key; wipes it when
// destroyed. Not safe for concurrent use: give each thread its own. A
// moved-from cipher must not be used.
class Aead {
 public:
  // A key that is not 32 bytes stops the process with "нужен ключ 32 байта".
  explicit Aead(ByteView key);
  ~Aead();
  Aead(Aead&& other) noexcept;
  Aead& operator=(Aead&& other) noexcept;
  Aead(const Aead&) = delete;
  Aead& operator=(const Aead&) = delete;

  // The ciphertext with its tag. A nonce that is not 12 bytes stops the
  // process: a sealer must never let the cipher pick another nonce size.
  Bytes Seal(ByteView nonce, ByteView plaintext, ByteView associated_data);

  // The plaintext, or ErrDecrypt when the nonce is not 12 bytes or the
  // ciphertext, its tag or the associated data were changed. Never returns
  // partial plaintext: what was decrypted before the tag failed is wiped.
  Result<Bytes> Open(ByteView nonce, ByteView ciphertext, ByteView associated_data);

  // As Seal, into `out`, which must be exactly plaintext.size() + 16 bytes
  // (another size stops the process). `out` may start at the plaintext
  // itself (sealing in place). For callers that reuse one buffer for many
  // large pieces.
  void SealInto(ByteView nonce, ByteView plaintext, ByteView associated_data, std::span<uint8_t> out);
  // As SealInto, for a plaintext given as `pieces` in order: the same
  // ciphertext as sealing them joined, without joining them. `out` must be
  // exactly their total size + 16 bytes and must not overlap them.
  void SealPiecesInto(ByteView nonce, std::span<const ByteView> pieces, ByteView associated_data,
                      std::span<uint8_t> out);

  // As Open, into `out`, which must be exactly ciphertext.size() - 16 bytes
  // (another size stops the process); `out` may start at the ciphertext.
  // On ErrDecrypt `out` is left zeroed.
  Status OpenInto(ByteView nonce, ByteView ciphertext, ByteView associated_data, std::span<uint8_t> out);

 private:
  evp_cipher_ctx_st* ctx_;
};

// Seals with a fresh cipher for `key` (no cipher is cached between calls).
// Fails as Aead and Aead::Seal. Safe for concurrent use.
Bytes Seal(ByteView key, ByteView nonce, ByteView plaintext, ByteView associated_data);

// Opens with a fresh cipher for `key`. The nonce length is checked before
// the key, so a wrong nonce is ErrDecrypt; only a key that is not 32 bytes
// stops the process. Safe for concurrent use.
Result<Bytes> Open(ByteView key, ByteView nonce, ByteView ciphertext, ByteView associated_data);

}  // namespace zelvo::crypto
