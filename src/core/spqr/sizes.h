// Byte lengths of what the sparse post-quantum ratchet carries: ML-KEM-768's
// pieces and the 32-byte MAC and authentication key.
#pragma once

#include <cstddef>

#include "core/mlkeminc/sizes.h"

namespace zelvo::core::spqr {

inline constexpr size_t kDKBytes = mlkeminc::kSeedBytes;
inline constexpr size_t kHdrBytes = mlkeminc::kHeaderBytes;
inline constexpr size_t kEKVBytes = mlkeminc::kKeyVectorBytes;
inline constexpr size_t kMBytes = mlkeminc::kMessageBytes;
inline constexpr size_t kCT1Bytes = mlkeminc::kCt1Bytes;
inline constexpr size_t kCT2Bytes = mlkeminc::kCt2Bytes;
inline constexpr size_t kMacBytes = 32;
inline constexpr size_t kAuthBytes = 32;

}  // namespace zelvo::core::spqr
