// Vaults for tests: one that keeps its key-encryption key in memory, and a
// wrapper that makes a vault fail or hand back a key of the wrong size.
#pragma once

#include <atomic>
#include <memory>

#include "base/secret.h"
#include "store/vault.h"

namespace zelvo::store::testkit {

// Wraps with AES-256-GCM under a random key of its own, or under the key
// given (another process's vault over the same store): the wrapped bytes
// open only with this vault and the vaults given its key. Safe for
// concurrent use.
class MemVault final : public Vault {
 public:
  MemVault();
  // A key of another length than AES-256's is a programming error and
  // stops the process.
  explicit MemVault(Secret kek);
  const Secret& Kek() const { return kek_; }
  Result<Secret> Unwrap(ByteView wrapped) override;
  Result<Bytes> Wrap(ByteView key) override;

 private:
  const Secret kek_;
};

// Forwards to another vault, except for what the test switches on.
class FailingVault final : public Vault {
 public:
  // Forwards to `target`, or to a MemVault of its own when there is none.
  explicit FailingVault(std::shared_ptr<Vault> target = nullptr);

  // Make the next and every later call of that kind fail.
  void FailUnwrap(bool on) { fail_unwrap_ = on; }
  void FailWrap(bool on) { fail_wrap_ = on; }
  // Unwrap succeeds but gives a key cut or grown to `size` bytes (0: as is).
  void UnwrapToSize(size_t size) { unwrap_size_ = size; }

  Result<Secret> Unwrap(ByteView wrapped) override;
  Result<Bytes> Wrap(ByteView key) override;

 private:
  std::shared_ptr<Vault> target_;
  std::atomic<bool> fail_unwrap_{false};
  std::atomic<bool> fail_wrap_{false};
  std::atomic<size_t> unwrap_size_{0};
};

}  // namespace zelvo::store::testkit
