// Accounts with devices for the linked-devices tests: signed lists made by
// hand for the tables, and a phone (the main device) that links real
// linked devices, each an account of its own that holds the own list.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/secret.h"
#include "base/unix_time.h"
#include "core/account/account.h"
#include "core/account_fixtures.h"
#include "core/devices/devsign.h"
#include "core/devices/owndevices.h"
#include "core/devices/takedevices.h"
#include "core/session/ratchet.h"
#include "crypto/random.h"
#include "crypto/x25519.h"

namespace zelvo::core::testing {

inline constexpr UnixMillis kT{1700000000000};

// n bytes counting up from `from`.
inline Bytes Seq(uint8_t from, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

// A ratchet of a fresh random session, for slots that only need one.
inline Ratchet AnyRatchet() {
  crypto::X25519PrivateKey peer = crypto::NewX25519();
  return RatchetInitSender(crypto::Rand(32), crypto::Rand(64), peer.PublicKey()).value();
}

// A linked device of kind 2 with the keys of Dev(id, 2, tag).
inline Device Linked(uint64_t id, uint8_t tag) { return Dev(id, 2, tag); }

// A list signed by `signer`: its main device (with the signer's DH key)
// followed by `linked`.
inline DeviceList SignedList(const Account& signer, int64_t ver, std::vector<Device> linked) {
  DeviceList l{ver, kT.count(), {}, {}};
  Device main = Dev(0, 0, 0xE0);
  main.DH = signer.Me->Bundle().DH;
  l.Devs.push_back(std::move(main));
  for (Device& d : linked) l.Devs.push_back(std::move(d));
  signDevices(*signer.Me, l);
  return l;
}

// A new linked device of `phone` with ID `id`: a fresh identity, mailbox
// and notification key, linked on the phone at `now`, holding the phone's
// list in its own contact as the account copy leaves it.
inline Account LinkNew(Account& phone, uint64_t id, UnixMillis now, int64_t kind = kKindDesktop) {
  Account d = NewAccount();
  d.DevID = DevID{id};
  d.Owner = IDBundle(phone);
  Result<DeviceList> list = LinkDevice(phone, ThisDevice(d, "Desktop", kind, now), d.BoxSecret, now);
  EXPECT_TRUE(list) << list.error().Message();
  auto own = std::make_shared<Contact>();
  own->ID = std::string(kOwnID);
  own->Peer = IDBundle(phone);
  own->Box = phone.MyBox();
  own->Notify = phone.Notify;
  own->Trust = 1;
  own->PeerPQ = 1;
  own->PeerLv = kProtocolLevel;
  d.Own = own;
  if (list) {
    EXPECT_TRUE(takeDevices(d, *own, *list));
  }
  return d;
}

}  // namespace zelvo::core::testing
