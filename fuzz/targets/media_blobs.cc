// Media and photo blobs as a contact's file arrives: OpenMedia and
// OpenPhoto under a fixed key. The first input byte picks the path:
//   0  the rest is a media blob as downloaded;
//   1  the rest is a photo blob as downloaded;
//   2  the rest is the padded plaintext of a media blob (length field,
//      recording, padding), zero-filled to whole pieces and sealed by the
//      harness as the sender seals it, so the checks behind the
//      authentication are reached;
//   3  the same for a photo blob.
// Properties: a sealed layout opens exactly when its length field and
// padding are what a sender writes, and then to the bytes the field names;
// a blob that is not a whole number of units never opens.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "core/account/mediaref.h"
#include "crypto/aead.h"
#include "store/media_seal.h"
#include "store/stream_seal.h"
#include "support/fixtures.h"
#include "support/files.h"

using namespace zelvo;

namespace {

// The file formats' own labels and sizes.
constexpr std::string_view kMediaLabel = "zelvo-media-v1";
constexpr std::string_view kPhotoLabel = "zelvo-photo-v1";
constexpr size_t kUnit = core::kBlobUnit;
constexpr size_t kMediaPiece = kUnit - crypto::kAeadTagSize;
constexpr size_t kNonce = crypto::kAeadNonceSize;
constexpr size_t kTag = crypto::kAeadTagSize;

const Bytes& Key() { return fuzz::kStreamKey; }

uint32_t LengthField(ByteView plain) {
  uint32_t n = 0;
  for (size_t i = 0; i < 4; ++i) n = (n << 8) | plain[i];
  return n;
}

// What the opener must answer for a padded plaintext: the recording, or
// nothing when the layout is not a sender's.
std::optional<Bytes> Expected(ByteView plain, bool zero_padding, bool may_be_empty) {
  if (plain.size() < 4) return std::nullopt;
  const uint32_t n = LengthField(plain);
  if ((n == 0 && !may_be_empty) || n > plain.size() - 4) return std::nullopt;
  ByteView padding = plain.subspan(4 + n);
  if (zero_padding && std::any_of(padding.begin(), padding.end(), [](uint8_t b) { return b != 0; })) {
    return std::nullopt;
  }
  return Bytes(plain.begin() + 4, plain.begin() + 4 + n);
}

void Downloaded(ByteView blob, bool media) {
  Result<Bytes> opened = media ? store::OpenMedia(Key(), blob) : store::OpenPhoto(Key(), blob);
  if (blob.size() % kUnit != 0 || blob.empty()) fuzz::Check(!opened, "a blob of part of a unit never opens");
}

void SealedMedia(ByteView layout) {
  const size_t pieces = std::max<size_t>(1, (layout.size() + kMediaPiece - 1) / kMediaPiece);
  Bytes plain(pieces * kMediaPiece, 0);
  std::copy(layout.begin(), layout.end(), plain.begin());
  Result<Bytes> blob = store::StreamSeal(Key(), AsBytes(kMediaLabel), plain, static_cast<int64_t>(kMediaPiece));
  fuzz::Check(blob.has_value() && blob->size() == pieces * kUnit, "a padded layout seals to whole units");
  Result<Bytes> opened = store::OpenMedia(Key(), *blob);
  const std::optional<Bytes> want = Expected(plain, /*zero_padding=*/true, /*may_be_empty=*/false);
  fuzz::Check(opened.has_value() == want.has_value(), "a media layout opens exactly when a sender could write it");
  if (opened) fuzz::Check(*opened == *want, "a media blob opens to the bytes its length names");
}

void SealedPhoto(ByteView layout) {
  const size_t units = std::max<size_t>(1, (layout.size() + kNonce + kTag + kUnit - 1) / kUnit);
  Bytes blob(units * kUnit, 0);
  const size_t plain_size = blob.size() - kNonce - kTag;
  Bytes plain(plain_size, 0);
  std::copy(layout.begin(), layout.end(), plain.begin());
  std::fill(blob.begin(), blob.begin() + kNonce, uint8_t{0x63});
  crypto::Aead(Key()).SealInto(ByteView(blob).first(kNonce), plain, AsBytes(kPhotoLabel),
                               std::span(blob).subspan(kNonce));
  Result<Bytes> opened = store::OpenPhoto(Key(), blob);
  const std::optional<Bytes> want = Expected(plain, /*zero_padding=*/false, /*may_be_empty=*/true);
  fuzz::Check(opened.has_value() == want.has_value(), "a photo layout opens exactly when its length fits");
  if (opened) fuzz::Check(*opened == *want, "a photo blob opens to the bytes its length names");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ByteView in = fuzz::InputBytes(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: Downloaded(in, true); break;
    case 1: Downloaded(in, false); break;
    case 2: SealedMedia(in); break;
    case 3: SealedPhoto(in); break;
  }
  return 0;
}
