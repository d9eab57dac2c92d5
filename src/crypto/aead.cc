#include "crypto/aead.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "crypto/errors.h"
#include "crypto/library_error.h"
#include "crypto/wipe.h"

namespace zelvo::crypto {
namespace {

// Fetched once: an implicit fetch by name on every key would cost a lookup
// under a lock each time.
const EVP_CIPHER* Aes256Gcm() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (cipher == nullptr) Fatal("AES-256-GCM: " + LibraryErrorText());
  return cipher;
}

// EVP takes int lengths; feeds longer inputs in pieces.
bool Update(EVP_CIPHER_CTX* ctx, uint8_t* out, ByteView in) {
  while (!in.empty()) {
    int n = static_cast<int>(std::min<size_t>(in.size(), INT_MAX / 2));
    int written = 0;
    if (EVP_CipherUpdate(ctx, out, &written, in.data(), n) != 1 || written != n) return false;
    if (out) out += n;
    in = in.subspan(n);
  }
  return true;
}

}  // namespace

Aead::Aead(ByteView key) : ctx_(nullptr) {
  if (key.size() != kAeadKeySize) Fatal("нужен ключ 32 байта");
  ctx_ = EVP_CIPHER_CTX_new();
  if (ctx_ == nullptr || EVP_CipherInit_ex2(ctx_, Aes256Gcm(), key.data(), nullptr, 1, nullptr) != 1) {
    Fatal("AES-256-GCM: " + LibraryErrorText());
  }
}

Aead::~Aead() { EVP_CIPHER_CTX_free(ctx_); }  // frees and cleanses the key schedule

Aead::Aead(Aead&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Aead& Aead::operator=(Aead&& other) noexcept {
  if (this != &other) {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

Bytes Aead::Seal(ByteView nonce, ByteView plaintext, ByteView associated_data) {
  Bytes out(plaintext.size() + kAeadTagSize);
  SealInto(nonce, plaintext, associated_data, out);
  return out;
}

void Aead::SealInto(ByteView nonce, ByteView plaintext, ByteView associated_data, std::span<uint8_t> out) {
  SealPiecesInto(nonce, std::span(&plaintext, 1), associated_data, out);
}

void Aead::SealPiecesInto(ByteView nonce, std::span<const ByteView> pieces, ByteView associated_data,
                          std::span<uint8_t> out) {
  if (nonce.size() != kAeadNonceSize) Fatal("AES-256-GCM: nonce must be 12 bytes");
  size_t size = 0;
  for (ByteView piece : pieces) size += piece.size();
  if (out.size() != size + kAeadTagSize) Fatal("AES-256-GCM: wrong output size");
  int final_len = 0;
  // Init with only a nonce keeps the key schedule and restarts GCM.
  bool ok = EVP_CipherInit_ex2(ctx_, nullptr, nullptr, nonce.data(), 1, nullptr) == 1 &&
            Update(ctx_, nullptr, associated_data);
  uint8_t* at = out.data();
  for (ByteView piece : pieces) {
    if (!ok) break;
    ok = Update(ctx_, at, piece);
    at += piece.size();
  }
  ok = ok && EVP_CipherFinal_ex(ctx_, out.data() + size, &final_len) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, kAeadTagSize, out.data() + size) == 1;
  if (!ok) Fatal("AES-256-GCM: " + LibraryErrorText());
}

Result<Bytes> Aead::Open(ByteView nonce, ByteView ciphertext, ByteView associated_data) {
  if (nonce.size() != kAeadNonceSize || ciphertext.size() < kAeadTagSize) return Fail(ErrDecrypt());
  Bytes out(ciphertext.size() - kAeadTagSize);
  if (Status st = OpenInto(nonce, ciphertext, associated_data, out); !st) return Fail(st.error());
  return out;
}

Status Aead::OpenInto(ByteView nonce, ByteView ciphertext, ByteView associated_data, std::span<uint8_t> out) {
  if (nonce.size() != kAeadNonceSize || ciphertext.size() < kAeadTagSize) return Fail(ErrDecrypt());
  if (out.size() != ciphertext.size() - kAeadTagSize) Fatal("AES-256-GCM: wrong output size");
  ByteView body = ciphertext.first(out.size());
  // The tag is copied out first: opening in place overwrites nothing past
  // the body, but OpenSSL wants a writable tag buffer.
  uint8_t tag[kAeadTagSize];
  std::copy_n(ciphertext.data() + out.size(), kAeadTagSize, tag);
  int final_len = 0;
  bool ok = EVP_CipherInit_ex2(ctx_, nullptr, nullptr, nonce.data(), 0, nullptr) == 1 &&
            Update(ctx_, nullptr, associated_data) && Update(ctx_, out.data(), body) &&
            EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, kAeadTagSize, tag) == 1 &&
            EVP_CipherFinal_ex(ctx_, out.data() + out.size(), &final_len) == 1;
  if (!ok) {
    // OpenSSL has already written the plaintext when it finds the tag wrong.
    Wipe(out);
    LibraryErrorText();  // drop the queue entry; the failure is ErrDecrypt
    return Fail(ErrDecrypt());
  }
  return {};
}

Bytes Seal(ByteView key, ByteView nonce, ByteView plaintext, ByteView associated_data) {
  return Aead(key).Seal(nonce, plaintext, associated_data);
}

Result<Bytes> Open(ByteView key, ByteView nonce, ByteView ciphertext, ByteView associated_data) {
  if (nonce.size() != kAeadNonceSize) return Fail(ErrDecrypt());
  return Aead(key).Open(nonce, ciphertext, associated_data);
}

}  // namespace zelvo::crypto
