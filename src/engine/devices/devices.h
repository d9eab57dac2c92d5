// What the pages and the host see of the account's devices and of linking:
// the device rows, the question a scanned link code asks, and why a linked
// device counts itself unlinked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>

#include "base/error.h"
#include "base/json.h"
#include "core/devices/device.h"

namespace zelvo::store {
class Disk;
}  // namespace zelvo::store

namespace zelvo::engine {

// Linking this device (Engine::OpenLinkedAs): the host shows each link
// text; `LinkCommit` persists the linked records and gives how to take
// them back, which runs when the link fails afterwards.
using LinkShow = std::function<void(const std::string& text)>;
using LinkUndo = std::function<void()>;
using LinkCommit = std::function<Result<LinkUndo>(store::Disk& disk)>;

// One row of the devices page.
struct DeviceInfo {
  core::DevID ID;
  std::string Name;
  int64_t Kind = 0;  // 0 the main device, 1 a web build, 2 a desktop
  int64_t At = 0;    // Unix ms: when the device was listed
  int64_t Seen = 0;  // Unix ms: the last body from it here; 0 none; now for this device
  bool This = false;
  bool operator==(const DeviceInfo&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("ID", &DeviceInfo::ID),     json::F("Name", &DeviceInfo::Name),
                      json::F("Kind", &DeviceInfo::Kind), json::F("At", &DeviceInfo::At),
                      json::F("Seen", &DeviceInfo::Seen), json::F("This", &DeviceInfo::This)};
  }
};

// What the phone's user is asked about a new device: the name and kind it
// states for itself.
struct LinkAsk {
  std::string Name;
  int64_t Kind = 0;  // 1 a web build, 2 a desktop
  bool operator==(const LinkAsk&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("name", &LinkAsk::Name), json::F("kind", &LinkAsk::Kind)};
  }
};

// Why a linked device was told it is unlinked.
enum class UnlinkCause {
  kNone,
  // The phone said so: its "unlink" record, or a signed own list without
  // this device. The stored account is marked unlinked.
  kPhone,
  // Only the relay's word: a mailbox stayed gone past its grace. Nothing
  // stored changes; a later start tries again.
  kBoxGone,
};

// The mailboxes a linked device hears the relay's word on: its own (its
// reads) and its phone's (its copies to the phone).
enum class GoneBox { kOwn, kPhone };

}  // namespace zelvo::engine
