// ikdf: the derivation of every key agreement of the protocol (X3DH, PQXDH,
// the contact reset and the device-pair sessions). Each agreement names
// itself by its own versioned label.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "base/secret.h"

namespace zelvo::core {

inline constexpr std::string_view kX3DHLabel = "zelvo-x3dh-v1";    // three parts
inline constexpr std::string_view kPQXDHLabel = "zelvo-pqxdh-v1";  // four parts
inline constexpr std::string_view kResetLabel = "zelvo-reset-v1";  // two parts
inline constexpr std::string_view kDevXLabel = "zelvo-devx-v1";    // four parts

// The 32-byte key HKDF-SHA256(32 bytes of 0xFF ‖ parts, salt 32 zero bytes,
// info `label`).
//
// Consumes its parts: each is overwritten with zeros, in the caller's buffer,
// as soon as it has been taken in, and the assembled input is wiped too. Pass
// buffers that are not needed afterwards (DH results, a KEM secret); hand it
// a copy of anything still used later, such as a transcript. Safe for
// concurrent use on distinct buffers.
Secret ikdf(std::string_view label, std::initializer_list<std::span<uint8_t>> parts);

}  // namespace zelvo::core
