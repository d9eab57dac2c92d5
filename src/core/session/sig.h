// Hybrid signatures: an Ed25519 and an ML-DSA-65 signature over the same
// labelled message, accepted only when both hold. The message names its
// purpose by a context word ("intro", "hello", "sigkey", "reset",
// "devices"), so a signature made for one step never passes for another.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "core/session/identity.h"

namespace zelvo::core {

// 64 bytes of Ed25519 signature followed by 3,309 of ML-DSA-65.
inline constexpr size_t kHybridSigSize = 64 + crypto::kMldsa65SignatureSize;

// Signs `message` for `context`. The ML-DSA half is hedged, so two
// signatures of one message differ. A context holding a zero byte is a
// programming error and stops the process. Safe for concurrent use.
Bytes HybridSign(const Identity& id, std::string_view context, ByteView message);

// True only when the signer's Sign key is 32 bytes, its PQ key 1,952 bytes,
// the signature exactly kHybridSigSize bytes, the context free of zero
// bytes, and both halves verify. Every failure is false, without a reason.
bool HybridVerify(const Bundle& signer, std::string_view context, ByteView message, ByteView signature);

}  // namespace zelvo::core
