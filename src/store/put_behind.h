// Writes records into a store on tasks of their own while the caller goes
// on reading the next ones: how a restore and a staged account move overlap
// opening and checking their file with sealing and flushing the records it
// holds. Each write is the store's own PutRaw, atomic and flushed as ever;
// a few run side by side, as flushes of different files wait on the disk
// better together than one after another.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/serial_worker.h"
#include "store/store.h"

namespace zelvo::store {

class PutBehind {
 public:
  // Queued records take at most this many bytes of copies, by default; the
  // buffers kept for reuse as many again.
  static constexpr size_t kBudget = 16 << 20;
  // Writes at once, at most.
  static constexpr size_t kWriters = 3;

  // `st` must outlive this.
  explicit PutBehind(Store& st, size_t budget = kBudget) : st_(st), budget_(budget) {}
  PutBehind(const PutBehind&) = delete;
  PutBehind& operator=(const PutBehind&) = delete;
  // Waits for the queued writes.
  ~PutBehind() = default;

  // Writes the record as PutRaw does: a copy is queued (waiting first while
  // the queue holds too many bytes) and written behind the caller; a record
  // larger than the whole budget is written at once, once the queue is
  // empty, without a copy. Returns the error of an earlier record's write
  // when there was one: then neither this record nor any queued record
  // after the failed one is written (queued records before it still are).
  // Copies are wiped once written or dropped. Not
  // safe for concurrent use.
  Status Put(std::string_view name, ByteView data);

  // Returns once every queued write has ended: the error of the first
  // record (in the order given) whose write failed, or none. The caller must
  // call it before it acts on what the store holds (or removes it).
  Status Finish();

 private:
  struct Queued {
    size_t writer;
    uint64_t ticket;
    size_t size;
  };
  std::optional<Error> firstError();
  // Whether the write of a record before the `at`th has failed.
  bool failedBefore(uint64_t at);
  void noteError(uint64_t at, Error e);
  void waitAll();

  // A copy's buffer, from the spares when there is one: a restore copies
  // record after record of about one size, and fresh buffers of megabytes
  // cost page faults each.
  Bytes spare();
  void giveBack(Bytes buf);

  Store& st_;
  const size_t budget_;
  uint64_t count_ = 0;          // records given so far
  std::deque<Queued> queued_;   // the copies not known to be written, oldest first
  size_t queued_bytes_ = 0;
  std::mutex mu_;
  std::optional<Error> err_;    // under mu_: the failed write of the lowest record
  uint64_t err_at_ = 0;         // under mu_: that record's place
  std::vector<Bytes> spares_;   // under mu_: wiped buffers of written copies
  size_t spare_bytes_ = 0;      // under mu_: their capacity, at most the budget
  std::array<SerialWorker, kWriters> writers_;  // last: their jobs end before the rest goes
};

}  // namespace zelvo::store
