// The protocol state of one account as one device holds it: the private
// identity, the relay mailbox secret and notification key, the contacts with
// their sessions, the invites it issued, its groups and the data of its own
// devices. Stored whole as the store record "account".
//
// No locks: the engine calls every operation under its own lock and never
// shares the record with another task while a protocol step changes it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"
#include "base/secret.h"
#include "base/unix_time.h"
#include "core/account/contact.h"
#include "core/devices/device.h"
#include "core/groups/group.h"
#include "core/session/identity.h"
#include "core/account/invite.h"
#include "core/account/invite3.h"
#include "core/account/present.h"

namespace zelvo::core {

// A retired mailbox still polled until `Until`.
struct OldBox {
  zelvo::Secret Secret;  // the old box secret, 32 bytes
  int64_t Until = 0;  // Unix seconds

  static constexpr auto JsonFields() {
    return std::tuple{json::F("secret", &OldBox::Secret), json::F("until", &OldBox::Until)};
  }
};

// Switches set only by tests, per account so that tests running side by
// side cannot see each other's; the product leaves them off, and only then
// do the upgrade and sealing rules hold. Never stored.
struct TestSwitches {
  bool AllowV1ForTest = false;  // accept version-1 invites (read by invite acceptance and its opening)
  bool AsPreStage5 = false;     // seal like a peer from before levels: no "lv", no timer in "hello" and "cacc"
  int64_t AsLevelForTest = 0;   // seal with this level instead of 7 (0: off)
};

struct Account {
  std::optional<Identity> Me;  // never stored as such: written as MeKey
  Secret MeKey;  // the 96-byte key file; filled only while the record is written
  Secret BoxSecret;  // secret of this account's mailbox, 32 bytes
  Bytes Notify;      // notification key, 32 bytes
  std::vector<OldBox> Old;
  std::string Name;
  bool Web = false;
  std::vector<std::shared_ptr<Contact>> Contacts;  // in the order they were added
  std::vector<PendingInvite> Invites;
  bool ReadReceipts = false;
  // Engine hooks, never stored: the user's default timer for new contacts,
  // and the hidden-group test set before every opening.
  int64_t DefaultTimer = 0;
  std::function<bool(std::string_view group_id)> SkipG;
  TestSwitches Test;  // never stored
  std::vector<std::shared_ptr<GroupState>> Groups;
  std::map<std::string, bool> Left;  // group ID → left
  std::map<std::string, core::GroupMeta> GroupMeta;
  std::vector<GroupOut> Redo;
  core::DevID DevID;  // this device; 0 on the main device
  Secret DevKEM;  // this device's 64-byte ML-KEM-768 seed
  std::optional<Bundle> Owner;     // on a linked device: the account's public identity
  std::shared_ptr<Contact> Own;    // the account's other devices, handled like a peer
  bool Unlinked = false;

  // This account's mailbox address: BoxAddr of BoxSecret.
  Bytes MyBox() const;
  // The first contact with this ID, or nullptr. The pointer shares the
  // contact with the list.
  std::shared_ptr<Contact> ContactByID(std::string_view id) const;
  // Drops every contact with this ID, keeping the others' order.
  void Remove(std::string_view id);
  // True on the main device (no Owner).
  bool Primary() const { return !Owner.has_value(); }

  // Invites (invite.cc, invite3.cc). Times are Unix seconds. On any error
  // the account is left exactly as it was.

  // A new long invite of this account on `host` (empty = the default relay;
  // the engine passes that, the group code its own host), valid 10 minutes
  // when `in_person` (shown as a QR code) and 166 hours otherwise. Prunes
  // the pending list and appends the new invite's kept half; the caller
  // writes the account record. Errors: err.core.notPrimary on a linked
  // device; err.core.badInvite for a host that fails HostOK or is longer
  // than 255 bytes.
  Result<core::Invite> Invite(std::string_view host, bool in_person, UnixSeconds now);

  // Wipes the secrets of expired pending invites (core::ExpireInvites);
  // true when the caller must write the account record.
  bool ExpireInvites(UnixSeconds now);

  // The short form and packet of `long_invite`, made by this account's
  // Invite, whose pending half now keeps the new invite mailbox's secret.
  // A short form made before for the same invite gives its mailbox secret
  // back in Replaced, for the caller to close. The caller writes the account
  // record. Errors: err.core.badInvite (not version 2),
  // err.core.inviteUnknown (no pending invite has its one-time key).
  Result<ShortForm> ShortInvite(const core::Invite& long_invite);

  // Copies of the invite mailbox secrets due for closing: of every pending
  // invite that holds one and is used or whose expiry is earlier than
  // `now`, in list order.
  std::vector<Secret> InviteBoxesDone(UnixSeconds now) const;

  // Forgets the invite mailbox secret equal to `box_secret` once its
  // mailbox is closed (or reported gone); true when a pending invite held it
  // (the caller then writes the account record). An empty secret matches
  // nothing.
  bool InviteBoxClosed(ByteView box_secret);

  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    constexpr unsigned n = json::kNullWhenEmpty;
    return std::tuple{json::F("me", &Account::MeKey),        json::F("box", &Account::BoxSecret),
                      json::F("notify", &Account::Notify),   json::F("old", &Account::Old, o),
                      json::F("name", &Account::Name),       json::F("web", &Account::Web, o),
                      json::F("contacts", &Account::Contacts, n), json::F("invites", &Account::Invites, n),
                      json::F("read_receipts", &Account::ReadReceipts),
                      json::F("groups", &Account::Groups, o), json::F("left", &Account::Left, o),
                      json::F("gmeta", &Account::GroupMeta, o), json::F("redo", &Account::Redo, o),
                      json::F("devid", &Account::DevID, o), json::F("devkem", &Account::DevKEM, o),
                      json::F("owner", &Account::Owner, o),   json::F("own", &Account::Own, o),
                      json::F("unlinked", &Account::Unlinked, o)};
  }
};

// SHA-256 of "zelvo-box-v1" followed by the box secret: the relay mailbox
// address of a secret (own, old, device and invite boxes alike).
Bytes BoxAddr(ByteView secret);

// A new account: a fresh identity, random 32-byte BoxSecret and Notify,
// ReadReceipts on, everything else empty. Stops the process only when the
// random source fails.
Account NewAccount();

// The stored bytes of `a`: its JSON with the identity's key file under
// "me". The account's MeKey is empty again afterwards, whatever happens. An
// account without an identity is an error. The result holds secret keys.
Result<Secret> MarshalAccount(Account& a);

// Reads a stored account: the JSON's decoding error as it is, then the
// identity from the 96-byte key file or the older 64-byte form (then
// Me->Upgraded() is true and the engine writes the record again), whose
// error is given back as it is. MeKey is wiped and empty on return. Nothing
// else is checked or repaired.
Result<Account> UnmarshalAccount(ByteView stored);

}  // namespace zelvo::core
