// Fixed identities and keys that targets and the seed program both derive
// from constant bytes, so a seed made by one is valid for the other without
// a fixture file.
#pragma once

#include <cstdint>

#include "core/mlkeminc/decaps_key.h"
#include "core/session/identity.h"

namespace zelvo::fuzz {

// The identity whose 96-byte key file is `tag` repeated.
inline core::Identity FixedIdentity(uint8_t tag) {
  return core::Identity::Unmarshal(Bytes(96, tag)).value();
}

// The ML-KEM-768 key whose 64-byte seed is `tag` repeated.
inline core::mlkeminc::DecapsKey FixedKEM(uint8_t tag) {
  return core::mlkeminc::NewDecapsKey(Bytes(64, tag)).value();
}

}  // namespace zelvo::fuzz
