#include "store/stream_seal.h"

#include <algorithm>
#include <array>

#include "base/secret.h"
#include "core/errors.h"
#include "crypto/aead.h"

namespace zelvo::store {
namespace {

std::array<uint8_t, crypto::kAeadNonceSize> sealNonce(uint64_t i, bool last) {
  std::array<uint8_t, crypto::kAeadNonceSize> nonce{};
  for (int k = 0; k < 8; ++k) nonce[3 + k] = static_cast<uint8_t>(i >> (56 - 8 * k));
  nonce[11] = last ? 1 : 0;
  return nonce;
}

}  // namespace

Result<Bytes> StreamSeal(ByteView key, ByteView associated_data, ByteView plaintext, int64_t chunk) {
  if (chunk <= 0) return Fail(core::ErrChunk());
  size_t c = static_cast<size_t>(chunk);
  size_t chunks = plaintext.empty() ? 1 : (plaintext.size() - 1) / c + 1;
  crypto::Aead aead(key);
  Bytes sealed(plaintext.size() + chunks * crypto::kAeadTagSize);
  size_t in = 0, out = 0;
  for (size_t i = 0; i < chunks; ++i) {
    size_t n = std::min(c, plaintext.size() - in);
    aead.SealInto(sealNonce(i, i + 1 == chunks), plaintext.subspan(in, n), associated_data,
                  std::span(sealed).subspan(out, n + crypto::kAeadTagSize));
    in += n;
    out += n + crypto::kAeadTagSize;
  }
  return sealed;
}

Result<Bytes> StreamOpen(ByteView key, ByteView associated_data, ByteView sealed, int64_t chunk) {
  if (chunk <= 0) return Fail(core::ErrChunk());
  if (sealed.empty()) return Fail(core::ErrDecrypt());
  // A chunk size beyond the input means one chunk; this also keeps c + 16 in range.
  size_t step = static_cast<uint64_t>(chunk) >= sealed.size() ? sealed.size()
                                                               : static_cast<size_t>(chunk) + crypto::kAeadTagSize;
  size_t chunks = (sealed.size() - 1) / step + 1;
  size_t last = sealed.size() - (chunks - 1) * step;
  if (last < crypto::kAeadTagSize) return Fail(core::ErrDecrypt());
  crypto::Aead aead(key);
  Bytes plain(sealed.size() - chunks * crypto::kAeadTagSize);
  size_t in = 0, out = 0;
  for (size_t i = 0; i < chunks; ++i) {
    size_t n = (i + 1 == chunks ? last : step) - crypto::kAeadTagSize;
    Status st = aead.OpenInto(sealNonce(i, i + 1 == chunks), sealed.subspan(in, n + crypto::kAeadTagSize),
                              associated_data, std::span(plain).subspan(out, n));
    if (!st) {
      SecureWipe(plain);
      return Fail(core::ErrDecrypt());
    }
    in += n + crypto::kAeadTagSize;
    out += n;
  }
  return plain;
}

}  // namespace zelvo::store
