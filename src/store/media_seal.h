// Sealing photos, voice notes and round videos as files for the relay's
// file store. Every blob is a whole number of 256 KiB units, so the file
// store learns only a coarse size; the receiver checks the blob's SHA-256
// against the reference (core/account/mediaref.h) before it opens it.
//
// A recording becomes a media blob: its length (32 bits, big-endian), its
// bytes and zero padding to whole pieces of 262,128 bytes, sealed with
// StreamSeal under "zelvo-media-v1" so that each piece is 256 KiB sealed.
// A picture becomes a photo blob: a fresh 12-byte nonce, then one
// AES-256-GCM sealing under "zelvo-photo-v1" of its length, its bytes and
// zero padding, 256 KiB units in all.
//
// The sealers lay the padded plaintext out in the blob and seal it in place,
// so no plain copy is left behind; the openers wipe what they refuse and the
// padding they drop. Pure; safe from any thread.
#pragma once

#include <cstddef>

#include "base/bytes.h"
#include "base/error.h"

namespace zelvo::store {

// The longest recording: 64 pieces of 262,128 bytes less the length field.
inline constexpr size_t kMaxRecording = 16'776'188;

// The media blob of a recording of 1 to kMaxRecording bytes (256 KiB to
// 16 MiB); err.core.mediaSize for an empty or longer recording. A key that
// is not 32 bytes stops the process.
Result<Bytes> SealMedia(ByteView key, ByteView recording);

// The recording inside a media blob. err.core.decrypt for a key that is not
// 32 bytes or a blob that is not 1 to 64 units long (both refused before
// any decryption), a chunk that does not open, or a length field or padding
// that is not what SealMedia writes.
Result<Bytes> OpenMedia(ByteView key, ByteView blob);

// The photo blob of a picture of any size (an empty one too); it has no
// upper size of its own, the caller limits pictures. A key that is not 32
// bytes, or a picture of 4 GiB or more, stops the process.
Bytes SealPhoto(ByteView key, ByteView picture);

// The picture inside a photo blob. err.core.decrypt for a key that is not
// 32 bytes, a blob that is not a whole positive number of units, a blob
// that does not open, or a length field beyond the plaintext. The padding
// is not examined.
Result<Bytes> OpenPhoto(ByteView key, ByteView blob);

}  // namespace zelvo::store
