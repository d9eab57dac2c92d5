// The keeper of the store's master key: the host wraps the key under a key of
// its own (a key chip, the desktop's secret service) and the store keeps only
// the wrapped bytes.
#pragma once

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"

namespace zelvo::store {

class Vault {
 public:
  virtual ~Vault() = default;

  // The key that `wrapped` holds.
  virtual Result<Secret> Unwrap(ByteView wrapped) = 0;

  // Bytes that Unwrap turns back into `key`; the store keeps them as they are.
  virtual Result<Bytes> Wrap(ByteView key) = 0;
};

}  // namespace zelvo::store
