// The sealed envelope: the fixed-size, anonymous box in which every message
// travels to a device's mailbox on the relay. Only the recipient device's
// X25519 key opens it; the sender is not visible outside it, and its size
// (1,024, 16,384 or 262,144 bytes) tells only the bucket. In front of the
// body it carries a notification hint sealed under the recipient device's
// notification key, which tells its holder that a message or a call waits
// without opening the message. No reader of the hint is part of this program.
//
// Layout of an envelope of s bytes:
//   0      1       version 0x01
//   1      60      sealed hint: 12-byte nonce, 32-byte hint sealed (48 bytes)
//   61     32      the sender's ephemeral X25519 public key
//   93     s - 93  body: length (4, big-endian), payload, zeros; sealed
// The body's key and nonce are HKDF-SHA256 of the ephemeral agreement, salted
// with the ephemeral and the recipient public keys; its associated data is
// the first 93 bytes, so the hint cannot be changed either.
//
// Every function is pure and safe for concurrent use.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"
#include "base/error.h"
#include "base/unix_time.h"
#include "core/session/identity.h"
#include "crypto/x25519.h"

namespace zelvo::core {

inline constexpr std::array<size_t, 3> kEnvelopeSizes = {1024, 16384, 262144};
// Bytes of an envelope that are not payload: version, sealed hint, ephemeral
// key, length and tag.
inline constexpr size_t kEnvelopeOverhead = 113;
// The most one sealed message may take.
inline constexpr size_t kMaxPayload = kEnvelopeSizes.back() - kEnvelopeOverhead;

// What the notification hint tells.
enum class HintKind : uint8_t {
  kNone = 0,      // nothing to tell
  kMessage = 1,
  kCall = 2,      // an incoming call
  kCallEnded = 3,
};

// The largest payload an envelope of `size` bytes holds: size - 113 (0 for a
// size below that).
size_t Capacity(size_t size);

// Whether `length` is one of the three envelope sizes.
bool ValidEnvelopeSize(size_t length);

// Seals `payload` for the device whose X25519 public key is `recipient`, in
// the smallest envelope that holds it, with a hint of `kind`, `reference`
// (cut or padded with zeros to 16 bytes), `at` and `quiet`
// sealed under `notify_key`. Draws a fresh ephemeral key and hint nonce every
// time, so two envelopes of the same payload differ.
// Fails, with nothing made, with:
//   ErrTooBig() (err.core.tooBig)  the payload exceeds kMaxPayload;
//   ErrNotifyKey()                 the notification key is not 32 bytes;
//   the X25519 error, unchanged    `recipient` is not a valid public key.
Result<Bytes> SealEnvelope(ByteView payload, ByteView recipient, ByteView notify_key, HintKind kind, ByteView reference,
                           UnixSeconds at, bool quiet);

// Opens an envelope with the own identity's X25519 key and returns the
// payload. Every failure, whatever its cause (a wrong size or version, a
// wrong recipient, a changed byte, a bad length inside), is the one value
// crypto::ErrDecrypt() (err.core.decrypt). The hint is neither opened nor
// checked beyond the body's authentication of it.
Result<Bytes> OpenEnvelope(const Identity& own, ByteView envelope);

// The same with the X25519 key itself.
Result<Bytes> OpenEnvelope(const crypto::X25519PrivateKey& own, ByteView envelope);

}  // namespace zelvo::core
