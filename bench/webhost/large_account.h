// A stored account for the benchmarks: "Ann" with 500 chats (each with its
// contact) and 50,000 lines, written into a record store the way the
// session would find it. Built without the network.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "store/disk.h"
#include "store/vault.h"
#include "webhost/lock_box.h"

namespace zelvo::webhost::bench {

constexpr int kLargeChats = 500;
constexpr int kLargeLines = 50'000;

// Writes the account into `disk`, its keys under the lock record of `box`
// wrapped by `vault`; the engine it opens is closed again before returning.
Status StoreLargeAccount(const std::shared_ptr<store::Disk>& disk, LockBox& box, store::Vault& vault);

}  // namespace zelvo::webhost::bench
