/*
 * Both Rand forms end in RandFrom, where a null context means OpenSSL's default one.
 */
#include "crypto/random.h"

#include <openssl/rand.h>

#include <string>

#include "crypto/library_error.h"

namespace zelvo::crypto {

void RandFrom(OSSL_LIB_CTX* context, std::span<uint8_t> out) {
  // An empty request succeeds without asking the source.
  if (out.empty()) return;
  if (RAND_bytes_ex(context, out.data(), out.size(), 0) != 1) {
    Fatal("нет случайных чисел: " + LibraryErrorText());
  }
}

void Rand(std::span<uint8_t> out) { RandFrom(nullptr, out); }

Bytes Rand(size_t n) {
  Bytes out(n);
  Rand(out);
  return out;
}

}  // namespace zelvo::crypto
