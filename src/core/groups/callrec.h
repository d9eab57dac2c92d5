// The records one-to-one calls leave in bodies, chat lines and sync records:
// the call signal of a "call" body and a call's outcome. Plain values.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/json.h"
#include "core/devices/device.h"

namespace zelvo::core {

inline constexpr size_t kCallKEMKeySize = 1184;
inline constexpr size_t kCallKEMCiphertextSize = 1088;

// The payload of a "call" body.
struct CallSig {
  std::string ID;      // call ID, 32 hex digits
  std::string Op;      // "offer", "answer", "ring", "busy", "reject" or "hangup"
  std::string Kind;    // "audio" or "video" (offers)
  std::string SDP;     // session description (offer, answer)
  Bytes EK;            // ephemeral X25519 public key, 32 bytes (offer, answer)
  std::string Reason;  // short reason
  Bytes PK;            // caller's ML-KEM-768 encapsulation key (offer, optional)
  Bytes PC;            // callee's ML-KEM-768 ciphertext (answer, optional)
  // Filled in by the receiving engine, never sent: how long ago the signal
  // was sent, and the sending device.
  std::chrono::milliseconds Age{0};
  DevID Dev;

  static constexpr auto JsonFields() {
    return std::tuple{json::F("id", &CallSig::ID),
                      json::F("op", &CallSig::Op),
                      json::F("kind", &CallSig::Kind, json::kOmitEmpty),
                      json::F("sdp", &CallSig::SDP, json::kOmitEmpty),
                      json::F("ek", &CallSig::EK, json::kOmitEmpty),
                      json::F("reason", &CallSig::Reason, json::kOmitEmpty),
                      json::F("pk", &CallSig::PK, json::kOmitEmpty),
                      json::F("pc", &CallSig::PC, json::kOmitEmpty)};
  }
};

// A call's outcome, kept in chat lines and sync records.
struct CallNote {
  std::string Kind;
  int64_t Dur = 0;  // talk time, whole seconds
  bool Missed = false;
  bool Out = false;
  std::string Why;  // "busy", "reject" or "cancel" for a call never answered

  bool operator==(const CallNote&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("kind", &CallNote::Kind), json::F("dur", &CallNote::Dur, json::kOmitEmpty),
                      json::F("missed", &CallNote::Missed, json::kOmitEmpty),
                      json::F("out", &CallNote::Out, json::kOmitEmpty),
                      json::F("why", &CallNote::Why, json::kOmitEmpty)};
  }
};

}  // namespace zelvo::core
