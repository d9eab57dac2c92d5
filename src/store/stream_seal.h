// One-shot chunked sealing of a whole buffer, for files sealed and opened
// in one piece (media blobs). Each chunk is sealed with AES-256-GCM under
// the key and associated data; the nonce of chunk i is three zero bytes, i
// (64 bits, big-endian) and a last-chunk flag byte, so chunks can be neither
// reordered, dropped nor cut off. A key that is not 32 bytes stops the
// process. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/error.h"

namespace zelvo::store {

// Seals a whole buffer in one go, in chunks of `chunk` plaintext bytes (the
// last may be shorter; an empty plaintext is one empty chunk). The nonce of
// chunk i is three zero bytes, i (64 bits, big-endian) and a last-chunk
// flag. The result is plaintext.size() + 16 bytes per chunk.
// err.core.chunk when `chunk` is not positive.
Result<Bytes> StreamSeal(ByteView key, ByteView associated_data, ByteView plaintext, int64_t chunk);

// The length StreamSeal gives `plain` bytes in chunks of `chunk` (> 0).
size_t StreamSealedSize(size_t plain, size_t chunk);

// StreamSeal without a second buffer, for callers that build the plaintext
// themselves: `buf` holds the `plain` plaintext bytes at its start and is
// StreamSealedSize(plain, chunk) long (another size, or a chunk of 0, stops
// the process); on return it holds the sealed chunks.
void StreamSealInPlace(ByteView key, ByteView associated_data, std::span<uint8_t> buf, size_t plain, size_t chunk);

// The inverse of StreamSeal with the same chunk size. err.core.chunk when
// `chunk` is not positive; err.core.decrypt for an empty input, a last chunk
// under 16 bytes or any chunk that does not open (nothing opened is left
// behind).
Result<Bytes> StreamOpen(ByteView key, ByteView associated_data, ByteView sealed, int64_t chunk);

}  // namespace zelvo::store
