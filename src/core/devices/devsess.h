// The per-device session records an account keeps for a contact's devices
// (and its own): the handshake that opens a device session and the state of
// one session. The handshake and session logic come with the linked-devices
// code; here are the records as the account record stores them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/json.h"
#include "base/secret.h"
#include "core/devices/device.h"
#include "core/session/ratchet.h"

namespace zelvo::core {

// The one-message handshake that opens a device session.
struct DevIntro {
  DevID From;      // the initiating device
  DevID To;        // the device the session is for
  Bytes EK;        // initiator's fresh X25519 public key, 32 bytes
  Bytes CT;        // ML-KEM-768 ciphertext to the target device, 1,088 bytes
  int64_t At = 0;  // Unix ms
  Bytes ID;        // first 16 bytes of SHA-256 of the initiating account's Ed25519 key

  // EK 32 bytes, CT 1,088, At above 0, ID 16 bytes.
  bool wellFormed() const { return EK.size() == 32 && CT.size() == 1088 && At > 0 && ID.size() == 16; }

  static constexpr auto JsonFields() {
    return std::tuple{json::F("from", &DevIntro::From), json::F("to", &DevIntro::To), json::F("ek", &DevIntro::EK),
                      json::F("ct", &DevIntro::CT),     json::F("at", &DevIntro::At), json::F("id", &DevIntro::ID)};
  }
};

// The session with one device of a contact or of the own account. Every
// field is left out of the JSON when empty.
struct DevSess {
  std::optional<Ratchet> R;  // empty for device 0, whose ratchet is the contact's R
  std::string EK;            // hex of SHA-256 of the current session's intro EK
  int64_t At = 0;            // Unix ms
  int64_t MyAt = 0;          // Unix ms
  std::optional<DevIntro> Out;  // own intro while unanswered
  int64_t OutAt = 0;            // Unix ms
  std::string Lost;
  std::optional<Ratchet> LostR;  // the replaced session, kept for late messages
  int64_t LostAt = 0;            // Unix ms
  Bytes Box;                     // the device's announced mailbox address, 32 bytes
  Secret BoxSec;                 // on the main device: a linked device's mailbox secret

  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("r", &DevSess::R, o),         json::F("ek", &DevSess::EK, o),
                      json::F("at", &DevSess::At, o),       json::F("myat", &DevSess::MyAt, o),
                      json::F("out", &DevSess::Out, o),     json::F("outat", &DevSess::OutAt, o),
                      json::F("lost", &DevSess::Lost, o),   json::F("lostr", &DevSess::LostR, o),
                      json::F("lostat", &DevSess::LostAt, o), json::F("box", &DevSess::Box, o),
                      json::F("boxsec", &DevSess::BoxSec, o)};
  }
};

}  // namespace zelvo::core
