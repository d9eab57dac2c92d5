/*
 * Leaves the zeroing to OPENSSL_cleanse, which dead-store elimination does not remove.
 */
#include "crypto/wipe.h"

#include <openssl/crypto.h>

namespace zelvo::crypto {

void Wipe(std::span<uint8_t> buffer) {
  if (!buffer.empty()) OPENSSL_cleanse(buffer.data(), buffer.size());
}

}  // namespace zelvo::crypto
