// The fixed world of the opening targets: two accounts, each with its main
// device and a linked desktop, that know each other (fixture "world.json",
// written by the seed program). Devices by index: 0 Alice's phone, 1 her
// desktop, 2 Bob's phone, 3 his desktop.
#pragma once

#include <array>
#include <string>

#include "base/unix_time.h"
#include "core/account/account.h"
#include "core/account/open.h"

namespace zelvo::fuzz {

inline constexpr size_t kWorldDevices = 4;

struct LoadedWorld {
  std::array<core::Account, kWorldDevices> accounts;
  std::array<std::string, kWorldDevices> json;  // each account's JSON, for comparisons
  UnixMillis now;
};

// The world from its fixture, read once.
const LoadedWorld& World();

// A copy of `a` that shares nothing the opening can change with it:
// contacts, the own contact and groups are copied too (the identity's keys
// are immutable and stay shared).
core::Account CopyAccount(const core::Account& a);

// CopyAccount of device `i`'s loaded account.
core::Account CopyDevice(size_t i);

// The opening steps the engine installs: groups, invite introductions, the
// hello signature, signing keys and every device step.
core::OpenSteps EngineSteps();

}  // namespace zelvo::fuzz
