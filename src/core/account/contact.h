// One peer account as this account's record holds it: its public identity,
// mailbox, trust, the account-level session, its device list and device
// sessions, and the bookkeeping of the handshake. A plain record; the engine
// changes it only under its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/json.h"
#include "core/devices/devsess.h"
#include "core/devices/device.h"
#include "core/session/identity.h"
#include "core/session/ratchet.h"

namespace zelvo::core {

struct Contact {
  std::string ID;  // 16 lower-case hex digits, drawn when the contact is made
  std::string Name;
  std::string Host;  // relay host of its mailbox; empty = the default relay
  core::Bundle Peer;
  Bytes Box;     // mailbox address, 32 bytes
  Bytes Notify;  // notification key, 32 bytes
  int64_t Trust = 0;  // 0 not verified, 1 verified, 2 keys replaced by a merge
  std::optional<Ratchet> R;  // session with the contact's main device; null when absent
  int64_t Timer = 0;   // disappearing timer of the chat, seconds
  int64_t Added = 0;   // Unix seconds
  bool Direct = false;
  bool Group = false;  // known only through a shared group
  bool Asked = false;
  bool Web = false;
  int64_t PeerPQ = 0;
  int64_t PeerLv = 0;
  bool HelloIn = false;
  bool CaccOut = false;
  // Signals from opening a body to the engine, read and cleared by it in the
  // same locked step; never stored.
  bool Lifted = false;
  bool CaccTimer = false;
  bool Counter = false;
  bool HelloMerged = false;
  int64_t AskedAt = 0;   // Unix ms
  int64_t Declined = 0;  // Unix ms
  int64_t PeerAt = 0;    // Unix ms
  int64_t ResetAt = 0;   // Unix ms
  std::vector<std::string> ResetEK;
  bool CodeV2 = false;
  bool SigSent = false;
  Bytes SignTr;  // transcript this account's hello signature covers
  Bytes WaitTr;  // transcript the peer's hello signature must cover
  Bytes WaitPQ;  // SHA-256 of the ML-DSA-65 key the peer's hello must carry
  bool QRWait = false;
  std::optional<DeviceList> Devs;
  std::map<DevID, DevSess> Sess;  // sessions with the contact's other devices
  int64_t DevsSent = 0;
  // Not stored: the device the last opened message came from, and the
  // devices the last device list taken added and removed.
  DevID From;
  std::vector<Device> DevAdded;
  std::vector<Device> DevRemoved;

  // True while the peer's hello signature is awaited (WaitTr is present).
  bool Pending() const { return !WaitTr.empty(); }

  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{
        json::F("id", &Contact::ID),                json::F("name", &Contact::Name),
        json::F("host", &Contact::Host, o),         json::F("peer", &Contact::Peer),
        json::F("box", &Contact::Box),              json::F("notify", &Contact::Notify),
        json::F("trust", &Contact::Trust),          json::F("r", &Contact::R),
        json::F("timer", &Contact::Timer),          json::F("added", &Contact::Added),
        json::F("direct", &Contact::Direct, o),     json::F("group", &Contact::Group, o),
        json::F("asked", &Contact::Asked, o),       json::F("web", &Contact::Web, o),
        json::F("peerpq", &Contact::PeerPQ, o),     json::F("peerlv", &Contact::PeerLv, o),
        json::F("helloin", &Contact::HelloIn, o),   json::F("caccout", &Contact::CaccOut, o),
        json::F("askedat", &Contact::AskedAt, o),   json::F("declined", &Contact::Declined, o),
        json::F("peerat", &Contact::PeerAt, o),     json::F("resetat", &Contact::ResetAt, o),
        json::F("resetek", &Contact::ResetEK, o),   json::F("codev2", &Contact::CodeV2, o),
        json::F("sigsent", &Contact::SigSent, o),   json::F("str", &Contact::SignTr, o),
        json::F("wtr", &Contact::WaitTr, o),        json::F("wpq", &Contact::WaitPQ, o),
        json::F("qrwait", &Contact::QRWait, o),     json::F("devs", &Contact::Devs, o),
        json::F("sess", &Contact::Sess, o),         json::F("devsent", &Contact::DevsSent, o)};
  }
};

}  // namespace zelvo::core
