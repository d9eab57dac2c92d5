// A shared handle to an immutable OpenSSL key object. Copies share the one
// object, which OpenSSL frees (wiping its secret) with the last handle.
// Internal to the crypto package.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/secret.h"

struct evp_pkey_st;

namespace zelvo::crypto {

class PkeyHandle {
 public:
  PkeyHandle() = default;
  // Takes over one reference to `owned`.
  explicit PkeyHandle(evp_pkey_st* owned) : key_(owned) {}
  ~PkeyHandle();
  PkeyHandle(const PkeyHandle& other);
  PkeyHandle& operator=(const PkeyHandle& other);
  PkeyHandle(PkeyHandle&& other) noexcept;
  PkeyHandle& operator=(PkeyHandle&& other) noexcept;

  evp_pkey_st* get() const { return key_; }

  // The raw private key of `size` bytes. A handle without a key, or one
  // the library cannot export, stops the process with `what` and the
  // library's text.
  Secret RawPrivate(size_t size, std::string_view what) const;

 private:
  evp_pkey_st* key_ = nullptr;  // null only when empty or moved from
};

}  // namespace zelvo::crypto
