// What seals the key-encryption key when there is no usable chip: the
// desktop's Secret Service (kind 2) or, as a last resort, a key file in the
// data root (kind 3). Both keep a random 32-byte protector key and seal the
// key-encryption key under it with AES-256-GCM.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"

namespace zelvo::desktop::keys {

// Safe for concurrent use as far as the caller serialises one data root
// (the account session does).
class Protector {
 public:
  virtual ~Protector() = default;
  // The blob that Unprotect turns back into `kek`.
  virtual Result<Bytes> Protect(const Secret& kek) = 0;
  // The key-encryption key of `blob`; win.err.kekGone when the protector
  // key is gone or the blob does not open.
  virtual Result<Secret> Unprotect(ByteView blob) = 0;
  // Removes the protector key; one already gone is success.
  virtual Status Forget() = 0;
};

// `magic` ‖ nonce(12) ‖ AES-256-GCM(protector, kek, AD "zelvo-desk-kek").
Bytes sealWithProtector(std::string_view magic, const Secret& protector, const Secret& kek);
// The key sealed by sealWithProtector, or win.err.kekGone when the magic
// differs, the blob is short or it does not open under `protector`.
Result<Secret> openWithProtector(std::string_view magic, const Secret& protector, ByteView blob);

}  // namespace zelvo::desktop::keys
