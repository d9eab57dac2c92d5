#include "store/media_seal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/fatal.h"
#include "base/secret.h"
#include "core/account/mediaref.h"
#include "core/errors.h"
#include "crypto/aead.h"
#include "crypto/random.h"
#include "store/stream_seal.h"

namespace zelvo::store {
namespace {

constexpr std::string_view kMediaLabel = "zelvo-media-v1";
constexpr std::string_view kPhotoLabel = "zelvo-photo-v1";
constexpr size_t kUnit = core::kBlobUnit;
constexpr size_t kMediaPiece = kUnit - crypto::kAeadTagSize;  // 262,128 plaintext bytes per sealed unit
constexpr size_t kLengthField = 4;

void putLength(uint8_t* at, size_t n) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(n >> (24 - 8 * i));
}

// The length field of opened padded plaintext, or err.core.decrypt when it
// or the padding is not what a sealer writes.
Result<size_t> recordingLength(ByteView plain, bool padding_must_be_zero, bool may_be_empty) {
  if (plain.size() < kLengthField) return Fail(core::ErrDecrypt());
  uint32_t n = ReadBigEndian<uint32_t>(plain);
  if ((n == 0 && !may_be_empty) || n > plain.size() - kLengthField) return Fail(core::ErrDecrypt());
  ByteView padding = plain.subspan(kLengthField + n);
  if (padding_must_be_zero && std::any_of(padding.begin(), padding.end(), [](uint8_t b) { return b != 0; })) {
    return Fail(core::ErrDecrypt());
  }
  return n;
}

// The n bytes after the length field, moved to the front of the buffer; the
// rest is wiped before the buffer shrinks.
Bytes unpadInPlace(Bytes plain, size_t n) {
  std::memmove(plain.data(), plain.data() + kLengthField, n);
  SecureWipe(plain.data() + n, plain.size() - n);
  plain.resize(n);
  return plain;
}

}  // namespace

Result<Bytes> SealMedia(ByteView key, ByteView recording) {
  if (recording.empty() || recording.size() > kMaxRecording) return Fail(core::ErrMediaSize());
  size_t padded = (recording.size() + kLengthField + kMediaPiece - 1) / kMediaPiece * kMediaPiece;
  // The padded plaintext is laid out in the blob and sealed in place, so no
  // plain copy is left behind.
  Bytes blob(StreamSealedSize(padded, kMediaPiece));
  putLength(blob.data(), recording.size());
  std::copy(recording.begin(), recording.end(), blob.data() + kLengthField);
  StreamSealInPlace(key, AsBytes(kMediaLabel), blob, padded, kMediaPiece);
  return blob;
}

Result<Bytes> OpenMedia(ByteView key, ByteView blob) {
  if (key.size() != crypto::kAeadKeySize || blob.size() < kUnit ||
      blob.size() > static_cast<size_t>(core::kMaxBlobSize) || blob.size() % kUnit != 0) {
    return Fail(core::ErrDecrypt());
  }
  Result<Bytes> plain = StreamOpen(key, AsBytes(kMediaLabel), blob, kMediaPiece);
  if (!plain) return plain;
  Result<size_t> n = recordingLength(*plain, /*padding_must_be_zero=*/true, /*may_be_empty=*/false);
  if (!n) {
    SecureWipe(*plain);
    return Fail(n.error());
  }
  return unpadInPlace(std::move(*plain), *n);
}

Bytes SealPhoto(ByteView key, ByteView picture) {
  if (picture.size() > UINT32_MAX - kUnit) Fatal("фото: слишком большой файл");
  size_t total = (picture.size() + kLengthField + crypto::kAeadNonceSize + crypto::kAeadTagSize + kUnit - 1) /
                 kUnit * kUnit;
  Bytes blob(total);
  crypto::Rand(std::span(blob).first(crypto::kAeadNonceSize));
  // The padded plaintext is laid out where its ciphertext goes and sealed in
  // place, so no plain copy is left behind.
  std::span<uint8_t> body = std::span(blob).subspan(crypto::kAeadNonceSize);
  putLength(body.data(), picture.size());
  std::copy(picture.begin(), picture.end(), body.data() + kLengthField);
  std::span<uint8_t> plain = body.first(body.size() - crypto::kAeadTagSize);
  crypto::Aead(key).SealInto(ByteView(blob).first(crypto::kAeadNonceSize), plain, AsBytes(kPhotoLabel), body);
  return blob;
}

Result<Bytes> OpenPhoto(ByteView key, ByteView blob) {
  if (key.size() != crypto::kAeadKeySize || blob.size() < kUnit || blob.size() % kUnit != 0) {
    return Fail(core::ErrDecrypt());
  }
  Bytes plain(blob.size() - crypto::kAeadNonceSize - crypto::kAeadTagSize);
  Status opened = crypto::Aead(key).OpenInto(blob.first(crypto::kAeadNonceSize), blob.subspan(crypto::kAeadNonceSize),
                                             AsBytes(kPhotoLabel), plain);
  if (!opened) return Fail(core::ErrDecrypt());
  Result<size_t> n = recordingLength(plain, /*padding_must_be_zero=*/false, /*may_be_empty=*/true);
  if (!n) {
    SecureWipe(plain);
    return Fail(n.error());
  }
  return unpadInPlace(std::move(plain), *n);
}

}  // namespace zelvo::store
