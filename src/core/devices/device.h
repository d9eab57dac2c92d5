// The records of an account's devices as the account protocol carries them:
// the device number, one device's public record and the signed list of an
// account's devices, with their well-formedness rules. Signing, checking
// and changing lists belong to the linked-devices code. Plain values; safe
// to read from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"

namespace zelvo::core {

// A device of an account: 0 is the main device. Written in JSON, as a value
// and as a map key, as exactly 16 lower-case hex digits.
struct DevID {
  uint64_t v = 0;

  // 16 lower-case hex digits, zero-padded.
  std::string ToText() const;
  // Exactly 16 hex digits of either case; anything else is err.core.devList.
  static Result<DevID> FromText(std::string_view text);

  auto operator<=>(const DevID&) const = default;
};

inline constexpr size_t kDevKEMSize = 1184;
inline constexpr size_t kDevListSigSize = 3373;
inline constexpr size_t kMaxDevices = 9;
inline constexpr int64_t kMaxListVer = int64_t{1} << 52;

// One device's public record.
struct Device {
  DevID ID;
  int64_t Kind = 0;  // 0 main device, 1 browser, 2 desktop
  Bytes DH;          // X25519 identity public key, 32 bytes
  Bytes KEM;         // ML-KEM-768 encapsulation key, 1,184 bytes
  Bytes Box;         // mailbox address, 32 bytes
  Bytes Notify;      // notification key, 32 bytes
  std::string Name;  // display name; empty for the main device
  int64_t At = 0;    // Unix ms

  // DH, Box, Notify 32 bytes; KEM 1,184 bytes and a valid encapsulation key;
  // At above 0; Kind 0..2 with ID 0 exactly for kind 0; Name passes nameOK.
  bool wellFormed() const;

  bool operator==(const Device&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("id", &Device::ID),         json::F("kind", &Device::Kind),
                      json::F("dh", &Device::DH),         json::F("kem", &Device::KEM),
                      json::F("box", &Device::Box),       json::F("notify", &Device::Notify),
                      json::F("name", &Device::Name),     json::F("at", &Device::At)};
  }
};

// An account's signed list of its devices; the main device comes first,
// then the linked devices in the order they were linked. Holders never
// change a list in place: every change is a new list. Copies are deep (no
// byte buffer is shared), so a list handed out of the account record is a
// plain copy.
struct DeviceList {
  int64_t Ver = 0;
  int64_t At = 0;  // Unix ms
  std::vector<Device> Devs;
  Bytes Sig;  // hybrid signature, 3,373 bytes

  bool operator==(const DeviceList&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("ver", &DeviceList::Ver), json::F("at", &DeviceList::At),
                      json::F("devs", &DeviceList::Devs, json::kNullWhenEmpty), json::F("sig", &DeviceList::Sig)};
  }
};

// True when the list is present, Ver lies in 1..2^52, At is above 0, it
// holds 1 to 9 devices, the first with ID 0, Sig has 3,373 bytes, no device
// ID or DH key appears twice, and every device is well formed.
bool wellFormed(const DeviceList* list);

// The first device of `list` with this ID, or nullptr (also without a list).
const Device* Find(const DeviceList& list, DevID id);
const Device* Find(const std::optional<DeviceList>& list, DevID id);
// The first device whose DH equals `dh` byte for byte (same length, same
// bytes), or nullptr (also without a list).
const Device* ByDH(const DeviceList& list, ByteView dh);
const Device* ByDH(const std::optional<DeviceList>& list, ByteView dh);

}  // namespace zelvo::core

namespace zelvo::json {

template <>
struct Codec<core::DevID> {
  static void Write(Writer& w, const core::DevID& id, unsigned) { w.String(id.ToText()); }
  static bool IsEmpty(const core::DevID& id) { return id.v == 0; }
  static Status Read(const Value& v, core::DevID& out, unsigned flags);
};

}  // namespace zelvo::json
