// The signature over an account's device list: the fixed transcript of a
// list, signing it with the account identity and checking a list against
// the bundle of the account it claims to be. Pure functions; safe from any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/error.h"
#include "core/devices/device.h"
#include "core/session/identity.h"

namespace zelvo::core {

// SHA-256 of "zelvo-devices-v1", the signer's Sign and DH keys, Ver and At
// (8 bytes each, big-endian), the low byte of the device count, and per
// device its ID (8), the low byte of Kind, DH, SHA-256 of KEM, Box, Notify,
// At (8), the name's byte length (2) and the name. Keys are written as
// they are: well-formedness fixes their sizes. The signer's ML-DSA-65 key
// is not part of it.
std::array<uint8_t, 32> devListTranscript(const Bundle& signer, const DeviceList& list);

// Sets `list.Sig` to the hybrid signature of `id` with context "devices"
// over the list's transcript, the signer being `id`'s own bundle.
void signDevices(const Identity& id, DeviceList& list);

// No error when `list` is well formed, its first device carries the
// signer's DH key and the hybrid signature verifies against `signer` (which
// therefore needs its ML-DSA-65 key). Every failure is err.core.devList.
Status Check(const std::optional<DeviceList>& list, const Bundle& signer);

}  // namespace zelvo::core
