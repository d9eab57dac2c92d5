/*
 * Fills a buffer from RAND_bytes and aborts the process on the first failure, so a return means
 * that the whole buffer was written.
 */
#include "core/mlkeminc/system_random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace zelvo::core::mlkeminc {

void systemRandom(std::span<uint8_t> out) {
  while (!out.empty()) {
    // RAND_bytes takes an int length, so a larger buffer is filled in slices of at most INT_MAX
    // bytes.
    const size_t n = std::min<size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
      char reason[256];
      ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
      std::fprintf(stderr, "нет случайных чисел: %s\n", reason);
      std::abort();
    }
    out = out.subspan(n);
  }
}

}  // namespace zelvo::core::mlkeminc
