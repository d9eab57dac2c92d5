// Byte views handed to OpenSSL. Internal to the crypto package.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace zelvo::crypto {

// The view's address, or the address of a static byte when it is empty:
// some providers refuse a null pointer even with a length of zero.
inline const uint8_t* NonNull(ByteView b) {
  static const uint8_t empty = 0;
  return b.empty() ? &empty : b.data();
}

}  // namespace zelvo::crypto
