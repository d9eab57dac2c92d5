// The ratchet header that travels with every message (field "hdr" of the
// inner record): the sender's ratchet public key, its chain counters and,
// on a post-quantum session, the post-quantum part.
#pragma once

#include <cstdint>
#include <tuple>

#include "base/bytes.h"
#include "base/json.h"

namespace zelvo::core {

// The longest post-quantum part a receiver takes.
inline constexpr size_t kMaxPQPart = 212;

struct Header {
  Bytes DH;           // the sender's current ratchet public key (32 bytes)
  uint32_t PN = 0;    // messages in the sender's previous sending chain
  uint32_t N = 0;     // index of this message in the sender's current chain
  Bytes PQ;           // the post-quantum ratchet message, or empty
  uint64_t PE = 0;    // post-quantum epoch of the message key
  uint32_t PN2 = 0;   // index of the message key in that epoch's chain, from 1

  // The byte form that goes into the message's associated data, integers
  // big-endian: DH, PN (4), N (4) — 40 bytes; with a post-quantum part
  // then 0x02, PE (8), PN2 (4), the part's length (4) and the part.
  Bytes bytes() const;

  bool operator==(const Header&) const = default;

  static constexpr auto JsonFields() {
    return std::tuple{json::F("dh", &Header::DH),
                      json::F("pn", &Header::PN),
                      json::F("n", &Header::N),
                      json::F("pq", &Header::PQ, json::kOmitEmpty),
                      json::F("pe", &Header::PE, json::kOmitEmpty),
                      json::F("pn2", &Header::PN2, json::kOmitEmpty)};
  }
};

}  // namespace zelvo::core
