// A SHA-256 of a byte stream taken on a task of its own, for a record file
// that seals or opens the same bytes meanwhile: the two passes over a large
// record then run side by side rather than one after the other. The digest
// is that of the pieces in the order given, whichever thread hashed them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/serial_worker.h"
#include "crypto/hash.h"

namespace zelvo::store {

class SideDigest {
 public:
  // Pieces at least this large go to the task; smaller ones cost less to
  // hash than to hand over.
  static constexpr size_t kSideMin = 64 << 10;

  SideDigest() = default;
  SideDigest(const SideDigest&) = delete;
  SideDigest& operator=(const SideDigest&) = delete;

  // Adds `piece`. A small piece is hashed at once, after every piece before
  // it; a large one is handed to the task, and the caller keeps its bytes
  // alive and unchanged until Wait (or Finish) returns.
  void Update(ByteView piece);

  // Returns once every piece given has been hashed.
  void Wait() { side_.WaitFor(last_); }

  // The digest of everything given so far; then it starts afresh.
  std::array<uint8_t, 32> Finish();

 private:
  crypto::Sha256Hasher hasher_;  // used by one thread at a time, ordered by the worker's tickets
  uint64_t last_ = 0;            // the ticket of the last piece handed over
  SerialWorker side_;            // last: joined before the hasher goes
};

}  // namespace zelvo::store
