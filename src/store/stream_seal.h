// One-shot chunked sealing of a whole buffer, for files sealed and opened
// in one piece (media blobs). Each chunk is sealed with AES-256-GCM under
// the key and associated data; the nonce of chunk i is three zero bytes, i
// (64 bits, big-endian) and a last-chunk flag byte, so chunks can be neither
// reordered, dropped nor cut off. A key that is not 32 bytes stops the
// process. Pure; safe from any thread.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/error.h"

namespace zelvo::store {

// Seals a whole buffer in one go, in chunks of `chunk` plaintext bytes (the
// last may be shorter; an empty plaintext is one empty chunk). The nonce of
// chunk i is three zero bytes, i (64 bits, big-endian) and a last-chunk
// flag. The result is plaintext.size() + 16 bytes per chunk.
// err.core.chunk when `chunk` is not positive.
Result<Bytes> StreamSeal(ByteView key, ByteView associated_data, ByteView plaintext, int64_t chunk);

// The inverse of StreamSeal with the same chunk size. err.core.chunk when
// `chunk` is not positive; err.core.decrypt for an empty input, a last chunk
// under 16 bytes or any chunk that does not open (nothing opened is left
// behind).
Result<Bytes> StreamOpen(ByteView key, ByteView associated_data, ByteView sealed, int64_t chunk);

}  // namespace zelvo::store
