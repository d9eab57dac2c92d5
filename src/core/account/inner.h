// The inner record: the payload of every envelope between accounts and
// devices, with the handshake records it may carry. Plain records; their
// byte fields are standard padded base64 in JSON.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/json.h"
#include "core/devices/devsess.h"
#include "core/session/ratchet_header.h"

namespace zelvo::core {

// The invite acceptor's introduction, carried by a contact's first envelope.
// Made and checked by invite acceptance; sealing only carries it.
struct Intro {
  Bytes Sign;    // acceptor's Ed25519 public key, 32 bytes
  Bytes DH;      // acceptor's X25519 identity public key, 32; equals the inner "from"
  Bytes EK;      // acceptor's ephemeral X25519 public key, 32
  Bytes OTK;     // the invite's one-time public key, 32
  Bytes Pass;    // the invite's pass, 16
  Bytes Box;     // acceptor's mailbox address, 32
  Bytes Notify;  // acceptor's notification key, 32
  Bytes PQ;      // acceptor's ML-DSA-65 public key, 1,952 (version 2)
  Bytes KEMCT;   // ML-KEM-768 ciphertext to the invite's KEM key, 1,088 (version 2)
  Bytes Sig;     // hybrid signature, context "intro" (version 2)

  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("sign", &Intro::Sign),     json::F("dh", &Intro::DH),
                      json::F("ek", &Intro::EK),         json::F("otk", &Intro::OTK),
                      json::F("pass", &Intro::Pass),     json::F("box", &Intro::Box),
                      json::F("notify", &Intro::Notify), json::F("pq", &Intro::PQ, o),
                      json::F("kemct", &Intro::KEMCT, o), json::F("sig", &Intro::Sig, o)};
  }
};

// A signed session reset. Made and checked by the contact reset; sealing
// only carries it.
struct Reset {
  Bytes Sign;    // sender's Ed25519 public key, 32 bytes
  Bytes DH;      // sender's identity X25519 public key, 32
  Bytes PQ;      // sender's ML-DSA-65 public key, 1,952
  Bytes EK;      // fresh ephemeral X25519 public key, 32
  Bytes Box;     // sender's mailbox address, 32
  Bytes Notify;  // sender's notification key, 32
  Bytes To;      // recipient's identity X25519 public key, 32
  int64_t At = 0;     // Unix ms, above 0
  bool Wait = false;  // the sender still waits for the recipient's hello signature
  Bytes Sig;          // hybrid signature, context "reset", 3,373 bytes

  static constexpr auto JsonFields() {
    return std::tuple{json::F("sign", &Reset::Sign),     json::F("dh", &Reset::DH),
                      json::F("pq", &Reset::PQ),         json::F("ek", &Reset::EK),
                      json::F("box", &Reset::Box),       json::F("notify", &Reset::Notify),
                      json::F("to", &Reset::To),         json::F("at", &Reset::At),
                      json::F("wait", &Reset::Wait, json::kOmitEmpty), json::F("sig", &Reset::Sig)};
  }
};

// The format version of the inner record.
inline constexpr int64_t kInnerVersion = 1;

// At most one of Intro, Reset and Dev is present in a well-made record;
// opening refuses any other combination.
struct Inner {
  int64_t V = kInnerVersion;
  Bytes From;  // sender's X25519 public key (account identity, or a linked device's own)
  std::optional<core::Intro> Intro;
  std::optional<core::Reset> Reset;
  std::optional<DevIntro> Dev;
  Header Hdr;
  Bytes CT;  // ratchet ciphertext of the body's JSON

  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("v", &Inner::V),          json::F("from", &Inner::From),
                      json::F("intro", &Inner::Intro, o), json::F("reset", &Inner::Reset, o),
                      json::F("dev", &Inner::Dev, o),     json::F("hdr", &Inner::Hdr),
                      json::F("ct", &Inner::CT)};
  }
};

}  // namespace zelvo::core
