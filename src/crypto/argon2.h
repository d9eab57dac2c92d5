// Argon2id (RFC 9106, version 1.3) through libargon2: the memory-hard
// password hash that backup keys are derived with. libargon2 is used rather
// than libsodium because the backup format allows up to 16 lanes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"

namespace zelvo::crypto {

struct Argon2Cost {
  uint32_t passes;      // t
  uint32_t memory_kib;  // m, in KiB
  uint32_t lanes;       // p; the work runs on as many threads
};

// `out_len` bytes of Argon2id of `password` with `salt` (at least 8 bytes)
// and no secret or associated data. Fails, with an error without a code,
// when the library refuses the parameters or the memory cannot be had.
// Safe for concurrent use.
Result<Secret> Argon2id(ByteView password, ByteView salt, const Argon2Cost& cost, size_t out_len);

}  // namespace zelvo::crypto
