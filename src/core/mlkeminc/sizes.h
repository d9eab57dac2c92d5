// The fixed byte sizes of ML-KEM-768's inputs and outputs.
#pragma once

#include <cstddef>

namespace zelvo::core::mlkeminc {

inline constexpr size_t kSeedBytes = 64;                 // d ‖ z
inline constexpr size_t kHeaderBytes = 64;               // ρ ‖ SHA3-256(encapsulation key)
inline constexpr size_t kKeyVectorBytes = 1152;          // ByteEncode12(t̂[0..2])
inline constexpr size_t kEncapsulationKeyBytes = 1184;   // key vector ‖ ρ
inline constexpr size_t kCt1Bytes = 960;                 // the compressed u
inline constexpr size_t kCt2Bytes = 128;                 // the compressed v
inline constexpr size_t kCiphertextBytes = kCt1Bytes + kCt2Bytes;
inline constexpr size_t kMessageBytes = 32;              // m
inline constexpr size_t kSharedSecretBytes = 32;         // K

}  // namespace zelvo::core::mlkeminc
