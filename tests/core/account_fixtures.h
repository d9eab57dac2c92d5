// Well-formed records for the account tests: each test changes one thing
// and sees it refused.
#pragma once

#include <string>

#include "base/bytes.h"
#include "base/encoding.h"
#include "core/account/body.h"
#include "core/devices/device.h"
#include "core/groups/group.h"
#include "core/mlkeminc/decaps_key.h"
#include "core/account/sync.h"

namespace zelvo::core::testing {

// The value comes first here, while the Bytes constructor takes the count first.
inline Bytes Fill(uint8_t v, size_t n) { return Bytes(n, v); }

// A valid ML-KEM-768 encapsulation key, different for each seed byte.
inline Bytes KEMKey(uint8_t seed) {
  // The seed is fixed, so the same byte gives the same key on every run.
  return mlkeminc::NewDecapsKey(Bytes(64, seed)).value().EncapsulationKey().Bytes();
}

// Uses the fill bytes tag to tag + 2, so tags closer than three apart give devices that share key
// bytes.
inline Device Dev(uint64_t id, int64_t kind, uint8_t tag) {
  return Device{DevID{id}, kind, Fill(tag, 32), KEMKey(tag), Fill(tag + 1, 32), Fill(tag + 2, 32),
                kind == 0 ? "" : "Laptop", 1700000000000};
}

inline DeviceList List(int n = 2) {
  // The signature has the right size but is mere filler, not computed from the list.
  DeviceList l{3, 1700000000000, {}, Fill(0x5A, kDevListSigSize)};
  // Device 0 is of kind 0, the others of kind 2. Tags run 0x10, 0x20 and so on, far enough apart
  // to keep keys distinct.
  for (int i = 0; i < n; ++i) l.Devs.push_back(Dev(static_cast<uint64_t>(i), i == 0 ? 0 : 2, static_cast<uint8_t>(0x10 * (i + 1))));
  return l;
}

// Takes four consecutive fill bytes, so space tags by at least four.
inline Member Mem(uint8_t tag, bool admin) {
  return Member{Fill(tag, 32), Fill(tag + 1, 32), Fill(tag + 2, 32), Fill(tag + 3, 32), "", "Member", admin, 1700000000};
}

inline constexpr const char* kGroupID = "00112233445566778899aabbccddeeff";
inline constexpr const char* kMsgID = "0123456789abcdef0123456789abcdef";
inline constexpr const char* kOtherID = "fedcba9876543210fedcba9876543210";

// One admin and one ordinary member, at version 1.
inline GroupState State(std::string id = kGroupID) {
  return GroupState{std::move(id), "Friends", 1, {Mem(0x10, true), Mem(0x20, false)}, 0};
}

// A version-2 invite text with the given host.
inline std::string InviteText(std::string_view host = "") {
  Bytes raw{2};
  for (size_t n : {32, 32, 32, 16, 32, 32}) {
    // The current length serves as fill byte, so each part differs: 1, 33, 65, 97, 113, 145.
    Bytes part = Fill(static_cast<uint8_t>(raw.size()), n);
    raw.insert(raw.end(), part.begin(), part.end());
  }
  Bytes kem = KEMKey(7);
  raw.insert(raw.end(), kem.begin(), kem.end());
  Bytes hash = Fill(9, 32);
  raw.insert(raw.end(), hash.begin(), hash.end());
  AppendBigEndian(raw, uint32_t{29000000});
  // A single length byte, so a host may have at most 255 bytes; 256 would be written as 0.
  raw.push_back(static_cast<uint8_t>(host.size()));
  raw.insert(raw.end(), host.begin(), host.end());
  return "ZL2:" + Base64Url(raw);
}

inline PhotoRef Photo() { return PhotoRef{Base64Url(Fill(1, 16)), Fill(2, 32), Fill(3, 32), 262144, 640, 480, false}; }

inline MediaRef Media(std::string mime = "audio/webm", int64_t dur = 5000) {
  return MediaRef{Base64Url(Fill(1, 16)), Fill(2, 32), Fill(3, 32), 524288, dur, std::move(mime), Fill(4, 64), false};
}

inline Body Base(std::string kind) {
  Body b;
  b.T = std::move(kind);
  b.ID = kMsgID;
  b.At = 1700000000123;
  return b;
}

// A valid body of each kind.
Body Valid(const std::string& kind);

}  // namespace zelvo::core::testing
