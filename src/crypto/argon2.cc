/*
 * Derives a secret by a single libargon2 call that writes straight into the Secret handed back,
 * and turns the library's return codes into error values, with lack of memory reported separately.
 */
#include "crypto/argon2.h"

#include <argon2.h>

#include <string>

namespace zelvo::crypto {

Result<Secret> Argon2id(ByteView password, ByteView salt, const Argon2Cost& cost, size_t out_len) {
  Secret out(out_len);
  int rc = argon2id_hash_raw(cost.passes, cost.memory_kib, cost.lanes, password.data(), password.size(), salt.data(),
                             salt.size(), out.data(), out.size());
  if (rc == ARGON2_MEMORY_ALLOCATION_ERROR) return Fail(Error::New("argon2id: не хватает памяти"));
  if (rc != ARGON2_OK) return Fail(Error::New(std::string("argon2id: ") + argon2_error_message(rc)));
  return out;
}

}  // namespace zelvo::crypto
