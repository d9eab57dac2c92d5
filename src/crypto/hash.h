// SHA-256 and HMAC-SHA256. (SHA-3 and SHAKE are in keccak.h.)
// Every function is safe for concurrent use.
#pragma once

#include <array>
#include <initializer_list>

#include "base/bytes.h"
#include "base/secret.h"

namespace zelvo::crypto {

// The 32-byte SHA-256 digest of `data`.
std::array<uint8_t, 32> Sha256(ByteView data);

// The SHA-256 digest of the parts one after another (a label and fields),
// without joining them first.
std::array<uint8_t, 32> Sha256(std::initializer_list<ByteView> parts);

// The 32-byte HMAC-SHA256 of `data` under `key` (any length, empty too).
// The result is returned as a Secret because it is often a key (ratchet
// chain and message keys); a tag can be read through view(). Never fails.
Secret hmacSHA256(ByteView key, ByteView data);

}  // namespace zelvo::crypto
