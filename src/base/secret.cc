#include "base/secret.h"

#include <string.h>

namespace zelvo {

void SecureWipe(void* data, size_t size) {
  if (size > 0) explicit_bzero(data, size);
}

bool ConstantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
  // Keep the compiler from turning the loop into an early exit.
  volatile uint8_t result = diff;
  return result == 0;
}

}  // namespace zelvo
