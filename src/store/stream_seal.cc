/*
 * Seals a buffer as separately authenticated chunks and opens it again. StreamSeal sizes and fills
 * a buffer, then leaves the work to StreamSealInPlace, which spreads the plaintext out and seals
 * each chunk where it lies. StreamOpen derives the chunk boundaries from the sealed length, so it
 * needs the chunk size used for sealing.
 */
#include "store/stream_seal.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/fatal.h"
#include "base/secret.h"
#include "core/errors.h"
#include "crypto/aead.h"

namespace zelvo::store {
namespace {

std::array<uint8_t, crypto::kAeadNonceSize> sealNonce(uint64_t i, bool last) {
  std::array<uint8_t, crypto::kAeadNonceSize> nonce{};
  // Big-endian, high byte first: chunk 258 puts 1 in byte 9 and 2 in byte 10.
  for (int k = 0; k < 8; ++k) nonce[3 + k] = static_cast<uint8_t>(i >> (56 - 8 * k));
  nonce[11] = last ? 1 : 0;
  return nonce;
}

}  // namespace

Result<Bytes> StreamSeal(ByteView key, ByteView associated_data, ByteView plaintext, int64_t chunk) {
  if (chunk <= 0) return Fail(core::ErrChunk());
  Bytes sealed(StreamSealedSize(plaintext.size(), static_cast<size_t>(chunk)));
  std::copy(plaintext.begin(), plaintext.end(), sealed.begin());
  StreamSealInPlace(key, associated_data, sealed, plaintext.size(), static_cast<size_t>(chunk));
  return sealed;
}

size_t StreamSealedSize(size_t plain, size_t chunk) {
  // Rounds up without a sum that could overflow: 10 bytes in chunks of 4 give 9 / 4 + 1 = 3
  // chunks, 58 bytes sealed.
  size_t chunks = plain == 0 ? 1 : (plain - 1) / chunk + 1;
  return plain + chunks * crypto::kAeadTagSize;
}

void StreamSealInPlace(ByteView key, ByteView associated_data, std::span<uint8_t> buf, size_t plain, size_t chunk) {
  if (chunk == 0 || buf.size() != StreamSealedSize(plain, chunk)) Fatal("StreamSeal: wrong buffer size");
  size_t chunks = plain == 0 ? 1 : (plain - 1) / chunk + 1;
  size_t step = chunk + crypto::kAeadTagSize;
  // Spread the chunks out, the last first, to leave room for each tag.
  for (size_t i = chunks; i-- > 1;) {
    size_t n = std::min(chunk, plain - i * chunk);
    // For those 10 bytes the step is 20: chunk 2 moves from 8 to 40, then chunk 1 from 4 to 20. A
    // chunk longer than its shift overlaps its old place, hence memmove.
    std::memmove(buf.data() + i * step, buf.data() + i * chunk, n);
  }
  crypto::Aead aead(key);
  for (size_t i = 0; i < chunks; ++i) {
    size_t n = std::min(chunk, plain - i * chunk);
    std::span<uint8_t> piece = buf.subspan(i * step, n + crypto::kAeadTagSize);
    aead.SealInto(sealNonce(i, i + 1 == chunks), piece.first(n), associated_data, piece);
  }
}

Result<Bytes> StreamOpen(ByteView key, ByteView associated_data, ByteView sealed, int64_t chunk) {
  if (chunk <= 0) return Fail(core::ErrChunk());
  if (sealed.empty()) return Fail(core::ErrDecrypt());
  // A chunk size beyond the input means one chunk; this also keeps c + 16 in range.
  size_t step = static_cast<uint64_t>(chunk) >= sealed.size() ? sealed.size()
                                                               : static_cast<size_t>(chunk) + crypto::kAeadTagSize;
  size_t chunks = (sealed.size() - 1) / step + 1;
  // 58 sealed bytes with a step of 20 make 3 chunks, the last of 58 - 40 = 18 bytes, which holds 2
  // of plaintext.
  size_t last = sealed.size() - (chunks - 1) * step;
  if (last < crypto::kAeadTagSize) return Fail(core::ErrDecrypt());
  crypto::Aead aead(key);
  Bytes plain(sealed.size() - chunks * crypto::kAeadTagSize);
  size_t in = 0, out = 0;
  for (size_t i = 0; i < chunks; ++i) {
    size_t n = (i + 1 == chunks ? last : step) - crypto::kAeadTagSize;
    // Input cut at a chunk boundary fails here: its final chunk was sealed with flag 0 but is
    // opened with flag 1.
    Status st = aead.OpenInto(sealNonce(i, i + 1 == chunks), sealed.subspan(in, n + crypto::kAeadTagSize),
                              associated_data, std::span(plain).subspan(out, n));
    if (!st) {
      // Earlier chunks may already have been decrypted into the buffer when a later one fails.
      SecureWipe(plain);
      return Fail(core::ErrDecrypt());
    }
    in += n + crypto::kAeadTagSize;
    out += n;
  }
  return plain;
}

}  // namespace zelvo::store
