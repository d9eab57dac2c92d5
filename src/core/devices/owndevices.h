// The account's own devices. The main device (the phone) is the only one
// that issues the account's signed device list: a first list, a renewal
// after a restore, and a new list for every device linked or unlinked. It
// keeps the list in the own contact (ID "own", which stands for the
// account's other devices) and shares it with contacts and linked devices
// in "devices" bodies. A linked device holds the list it was given and
// never issues one.
//
// No locks: the engine calls these under its own lock. Every refusal leaves
// the own list, the own contact's session records and their mailbox
// secrets as they were (only the device's ML-KEM seed may have been made).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret.h"
#include "base/unix_time.h"
#include "core/account/account.h"
#include "core/account/body.h"
#include "core/account/contact.h"
#include "core/devices/device.h"
#include "core/mlkeminc/decaps_key.h"
#include "core/session/identity.h"

namespace zelvo::core {

inline constexpr std::string_view kOwnID = "own";
inline constexpr int64_t kKindMain = 0;
inline constexpr int64_t kKindBrowser = 1;
inline constexpr int64_t kKindDesktop = 2;

// The account's public identity as contacts know it: the owner's bundle on
// a linked device, this identity's own on the main device. Aborts when the
// account has no identity (a programming error).
Bundle IDBundle(const Account& a);

// The own list as stored, or nullptr (no own contact, or no list yet).
const DeviceList* MyDevices(const Account& a);

// The own contact, made when missing: ID "own", the account identity's
// bundle as its peer, verified, post-quantum, at the current protocol
// level, without a mailbox or a list.
Contact& ownContact(Account& a);

// This device's ML-KEM-768 key from its 64-byte seed, drawing a new seed
// first when the stored one is not 64 bytes.
mlkeminc::DecapsKey devKEM(Account& a);
// The key from the stored seed; none when it is not 64 bytes.
std::optional<mlkeminc::DecapsKey> devKEMKey(const Account& a);

// This device's own record: its DevID, `kind`, its identity's X25519 key,
// its ML-KEM key (made on first use), its mailbox address and
// notification key, `name` cleaned, made at `now`.
Device ThisDevice(Account& a, std::string_view name, int64_t kind, UnixMillis now);

// Issues and stores a new own list of the main device followed by `linked`
// in order: Ver is the larger of the old Ver + 1 and `now` (the first list:
// of `now` and 1), the main entry keeps its first name and time. Gives a
// copy. Errors: err.core.devFull beyond nine devices; err.core.devList when
// the stored list's Ver is already the highest a list may carry (2^52) or
// the signed list fails its check (a bad name, for one). Called on the main
// device only.
Result<DeviceList> issue(Account& a, const std::vector<Device>& linked, UnixMillis now);

struct Ensured {
  const DeviceList* list = nullptr;  // the stored own list, or nullptr
  bool issued = false;               // it was issued just now
};
// The first own list: on the main device without a list, issues one with
// the main device alone. Otherwise (a linked device, a list already there)
// the held list, not issued; a failed issue gives no list.
Ensured EnsureDevices(Account& a, UnixMillis now);

struct Renewed {
  DeviceList list;            // the main device alone
  std::vector<Secret> boxes;  // mailbox secrets of the devices it dropped, to close
};
// After a restore: a new list with the main device alone, every own
// session but device 0's dropped. Errors: err.core.notPrimary on a linked
// device; those of issue.
Result<Renewed> RenewDevices(Account& a, UnixMillis now);

// Adds device `d`, whose mailbox secret is `box_secret`, to the own list
// and keeps the secret in its own session record. Errors:
// err.core.notPrimary on a linked device; err.core.devList for a device
// that is not a well-formed linked device, a secret that is not 32 bytes or
// does not give d's Box, a key this device or any contact or own device
// already owns, an ID or key already listed; those of issue.
Result<DeviceList> LinkDevice(Account& a, const Device& d, const Secret& box_secret, UnixMillis now);

struct Unlinking {
  DeviceList list;
  Secret box;  // the device's mailbox secret, when this device kept one
};
// Removes device `id` from the own list and drops its session. Errors:
// err.core.notPrimary on a linked device; err.core.devList for device 0,
// without an own list, or for a device the list lacks; those of issue.
Result<Unlinking> UnlinkDevice(Account& a, DevID id, UnixMillis now);

// A "devices" body carrying a copy of the own list; none without a list.
std::optional<Body> DevicesBody(const Account& a, UnixMillis now);

// Whether the own list is due to `c`: on the main device, with a list, for
// a contact that is not the own contact, not pending, at level 7 or above,
// whose DevsSent is below the list's Ver.
bool DevicesDue(const Account& a, const Contact& c);

}  // namespace zelvo::core
