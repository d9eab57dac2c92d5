// HKDF-SHA256 (RFC 5869), the one key derivation of the protocol: every key
// is derived with a versioned text label such as "zelvo-seal-v1" as the info
// string. Safe for concurrent use.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"

namespace zelvo::crypto {

// Maximum output: 255 blocks of 32 bytes.
inline constexpr size_t kMaxHkdfLength = 255 * 32;

// n bytes of HKDF-SHA256 of the input key material `ikm` with `salt` (an
// empty salt is the standard default of 32 zero bytes) and `label` as the
// info string. The first k bytes of a longer output equal the output of
// length k, so one call of 44 bytes gives an AES key (the first 32) and a
// nonce (the last 12). n = 0 gives an empty result. n above kMaxHkdfLength
// is a programming error and stops the process with the library's error.
Secret HKDF(ByteView ikm, ByteView salt, std::string_view label, size_t n);

}  // namespace zelvo::crypto
