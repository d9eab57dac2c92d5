// The account copy that a new device receives when it is linked: who the
// account is, its signed device list (already holding the new device), its
// contacts without any session state, and its visible groups. The main
// device makes it (`LinkCopy`); the new device checks and adopts it
// (`AdoptLink`), which makes it a linked device of that account.
//
// No locks: the engine calls these under its own lock.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"
#include "core/account/account.h"
#include "core/account/contact.h"
#include "core/devices/device.h"
#include "core/groups/group.h"
#include "core/session/identity.h"

namespace zelvo::core {

// The name of the account copy's record in a link pack.
inline constexpr std::string_view kLinkRecord = "link";

struct LinkAccount {
  std::optional<Bundle> Owner;  // the account's public identity
  std::string Name;
  bool ReadReceipts = false;
  std::optional<DeviceList> Devs;  // the signed own list, with the new device
  std::vector<std::shared_ptr<Contact>> Contacts;
  std::vector<std::shared_ptr<GroupState>> Groups;  // the groups whose chats are not hidden
  std::map<std::string, bool> Left;                 // of those, the ones left
  std::map<std::string, core::GroupMeta> GroupMeta;

  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("owner", &LinkAccount::Owner),   json::F("name", &LinkAccount::Name),
                      json::F("rr", &LinkAccount::ReadReceipts), json::F("devs", &LinkAccount::Devs),
                      json::F("contacts", &LinkAccount::Contacts, json::kNullWhenEmpty),
                      json::F("groups", &LinkAccount::Groups, o), json::F("left", &LinkAccount::Left, o),
                      json::F("gmeta", &LinkAccount::GroupMeta, o)};
  }
};

// Chat keys of the chats the user hid on the main device: a contact's ID,
// or "g" followed by a group ID.
using HiddenChats = std::set<std::string, std::less<>>;

// The main device's copy of the account for a new device. Pending contacts
// are left out; a contact whose chat is hidden travels only as a group-only
// contact named as in the first visible group that lists it (timer 0), and
// not at all when no visible group does; hidden groups are left out. No
// contact carries its ratchet, device sessions or handshake transcripts.
// The copy shares nothing with `a`. Errors: err.core.notPrimary on a linked
// device, err.core.devList without an own device list.
Result<LinkAccount> LinkCopy(const Account& a, const HiddenChats& hidden);

// The member name under which a hidden contact appears in the first group
// (in stored order) that is not hidden, not left, and lists a member with
// the contact's signing key; nothing when there is none.
std::optional<std::string> VisibleMember(const Account& a, const Contact& c, const HiddenChats& hidden);

// Reads the "link" record of a pack. err.core.link for bad JSON or a copy
// without a device list.
Result<LinkAccount> ReadLinkAccount(ByteView record);

// The new device takes the copy: the account must be blank (a device ID,
// no owner, no contacts), the list must be signed by the copy's owner and
// hold this device with its own X25519 key, ML-KEM key and mailbox, every
// contact must be well formed (a 16 lower-case hex digit ID, a clean name,
// a valid host, full key lengths, values in range, a list signed by the
// contact) and no X25519 key may appear twice; every group must be valid.
// Refusals are err.core.devList (the device-list check's own error for a
// list that fails it), and leave the account as it was, apart from a KEM
// seed made for this device when it had none.
Status AdoptLink(Account& a, LinkAccount copy);

}  // namespace zelvo::core
