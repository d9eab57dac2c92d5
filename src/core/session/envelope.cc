/*
 * Builds and opens fixed-size envelopes. Sealing picks the size, encrypts the hint under the
 * notification key, and encrypts the length-prefixed, zero-padded payload under a key agreed
 * between a fresh ephemeral key and the recipient's key. Opening derives the same body key from
 * the own private key and the ephemeral public key in the header. The two directions must agree on
 * offsets, salt order, label and associated data, or nothing opens.
 */
#include "core/session/envelope.h"

#include <algorithm>
#include <string_view>

#include "base/secret.h"
#include "core/errors.h"
#include "crypto/aead.h"
#include "crypto/errors.h"
#include "crypto/hkdf.h"
#include "crypto/random.h"
#include "crypto/wipe.h"

namespace zelvo::core {
namespace {

constexpr uint8_t kVersion = 0x01;
constexpr size_t kHintSize = 32;
constexpr size_t kRefSize = 16;
constexpr size_t kSealedHintSize = crypto::kAeadNonceSize + kHintSize + crypto::kAeadTagSize;  // 60
constexpr size_t kEphOffset = 1 + kSealedHintSize;                                              // 61
constexpr size_t kHeaderSize = kEphOffset + crypto::kX25519KeySize;                             // 93
constexpr size_t kLengthSize = 4;
constexpr std::string_view kHintLabel = "zelvo-hint-v1";
constexpr std::string_view kSealLabel = "zelvo-seal-v1";

// Ties the header's constant to the layout here: 93 + 4 + 16 = 113.
static_assert(kHeaderSize + kLengthSize + crypto::kAeadTagSize == kEnvelopeOverhead);

// The 44 bytes of body key (32) and nonce (12) for the agreement `shared`
// between the ephemeral key and the recipient's key.
Secret envelopeKey(ByteView shared, ByteView ephemeral_pub, ByteView recipient_pub) {
  // The ephemeral key goes first on both sides; swapping the order in one of them would give a
  // different key.
  Bytes salt = Concat(ephemeral_pub, recipient_pub);
  return crypto::HKDF(shared, salt, kSealLabel, crypto::kAeadKeyAndNonceSize);
}

std::array<uint8_t, kHintSize> hintPlaintext(HintKind kind, ByteView reference, int64_t seconds,
                                              bool quiet) {
  // Kind at 0, reference at 1 to 16, big-endian seconds at 17 to 24, the quiet flag at 25; the
  // rest stays zero.
  std::array<uint8_t, kHintSize> hint{};
  hint[0] = static_cast<uint8_t>(kind);
  std::copy_n(reference.begin(), std::min(reference.size(), kRefSize), hint.begin() + 1);
  auto t = static_cast<uint64_t>(seconds);
  for (size_t i = 0; i < 8; ++i) hint[17 + i] = static_cast<uint8_t>(t >> (56 - 8 * i));
  hint[25] = quiet ? 1 : 0;
  return hint;
}

}  // namespace

// The comparison keeps the unsigned subtraction from wrapping to a huge capacity for a small size.
size_t Capacity(size_t size) { return size > kEnvelopeOverhead ? size - kEnvelopeOverhead : 0; }

bool ValidEnvelopeSize(size_t length) {
  return std::ranges::find(kEnvelopeSizes, length) != kEnvelopeSizes.end();
}

Result<Bytes> SealEnvelope(ByteView payload, ByteView recipient, ByteView notify_key, HintKind kind, ByteView reference,
                           UnixSeconds at, bool quiet) {
  // The sizes are in ascending order, so the first fit is the smallest: 911 bytes go into 1,024,
  // while 912 need 16,384.
  auto fits = std::ranges::find_if(kEnvelopeSizes, [&](size_t s) { return payload.size() <= Capacity(s); });
  if (fits == kEnvelopeSizes.end()) return Fail(ErrTooBig());
  const size_t size = *fits;
  // The key comes from a peer's or device's record: a wrong one must not
  // reach the cipher, which would stop the process.
  if (notify_key.size() != crypto::kAeadKeySize) return Fail(ErrNotifyKey());

  crypto::X25519PrivateKey ephemeral = crypto::NewX25519();
  Result<Secret> shared = crypto::DH(ephemeral, recipient);
  if (!shared) return Fail(shared.error());
  Secret key = envelopeKey(*shared, ephemeral.PublicKey(), recipient);
  // Once the key is derived the raw agreement has no further use, so it is wiped at once.
  shared->Wipe();

  // The bytes left after the payload stay zero and become the padding.
  Bytes out(size);  // zero-filled
  out[0] = kVersion;
  Bytes hint_nonce = crypto::Rand(crypto::kAeadNonceSize);
  std::array<uint8_t, kHintSize> hint = hintPlaintext(kind, reference, at.count(), quiet);
  Bytes sealed_hint = crypto::Seal(notify_key, hint_nonce, hint, AsBytes(kHintLabel));
  std::ranges::copy(hint_nonce, out.begin() + 1);
  std::ranges::copy(sealed_hint, out.begin() + 1 + crypto::kAeadNonceSize);
  // This completes the 93 header bytes. They must be final before the body is sealed, because they
  // are its associated data.
  std::ranges::copy(ephemeral.PublicKey(), out.begin() + kEphOffset);

  // The body plaintext is built where its ciphertext will go, so the
  // ciphertext overwrites it: one buffer of up to 256 KiB fewer.
  std::span<uint8_t> body(out.begin() + kHeaderSize, size - kHeaderSize - crypto::kAeadTagSize);
  auto n = static_cast<uint32_t>(payload.size());
  // A payload of 911 bytes gives 00 00 03 8F.
  for (size_t i = 0; i < kLengthSize; ++i) body[i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  std::ranges::copy(payload, body.begin() + kLengthSize);
  ByteView k = key.view();
  // The nonce is derived along with the key from this envelope's fresh agreement, so it is not
  // sent. The padding is sealed too, and ciphertext plus tag exactly fill the space after the
  // header.
  Bytes sealed = crypto::Seal(k.first(crypto::kAeadKeySize), k.subspan(crypto::kAeadKeySize), body,
                              ByteView(out).first(kHeaderSize));
  std::ranges::copy(sealed, out.begin() + kHeaderSize);
  return out;
}

Result<Bytes> OpenEnvelope(const crypto::X25519PrivateKey& own, ByteView envelope) {
  // The size is tested first, so the version byte and the fixed header offsets below are in range.
  if (!ValidEnvelopeSize(envelope.size()) || envelope[0] != kVersion) return Fail(crypto::ErrDecrypt());
  ByteView ephemeral = envelope.subspan(kEphOffset, crypto::kX25519KeySize);
  Result<Secret> shared = crypto::DH(own, ephemeral);
  if (!shared) return Fail(crypto::ErrDecrypt());
  // The own public key takes the place of the sender's `recipient`, so an envelope sealed for
  // another key derives a different body key and fails to open.
  Secret key = envelopeKey(*shared, ephemeral, own.PublicKey());
  shared->Wipe();

  ByteView k = key.view();
  Result<Bytes> body = crypto::Open(k.first(crypto::kAeadKeySize), k.subspan(crypto::kAeadKeySize),
                                    envelope.subspan(kHeaderSize), envelope.first(kHeaderSize));
  if (!body) return Fail(crypto::ErrDecrypt());
  // The length sits inside the authenticated body, but a sender may still
  // have written any number there.
  uint32_t n = ReadBigEndian<uint32_t>(*body);
  // The subtraction cannot wrap: even the smallest envelope has a 915-byte body, which allows a
  // length of up to 911.
  if (n > body->size() - kLengthSize) {
    // The body is already decrypted here, so it is wiped before the failure is returned.
    crypto::Wipe(*body);
    return Fail(crypto::ErrDecrypt());
  }
  body->erase(body->begin(), body->begin() + kLengthSize);
  // Cuts off the padding; after the check above, n never exceeds what is left, so this never grows
  // the buffer.
  body->resize(n);
  return body;
}

Result<Bytes> OpenEnvelope(const Identity& own, ByteView envelope) {
  return OpenEnvelope(own.DHKey(), envelope);
}

}  // namespace zelvo::core
