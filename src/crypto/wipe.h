// Wiping buffers that held secrets.
#pragma once

#include <span>

#include "base/bytes.h"

namespace zelvo::crypto {

// Overwrites the bytes with zeros in place, in a way the compiler cannot
// drop; the size is unchanged and an empty buffer is left alone. Secret
// (base/secret.h) does the same on its own when it goes away.
void Wipe(std::span<uint8_t> buffer);
inline void Wipe(Bytes& buffer) { Wipe(std::span<uint8_t>(buffer)); }

}  // namespace zelvo::crypto
