/*
 * Deals records round robin to a few serial writers, each of which runs PutRaw on its own copy.
 * The count and the queue belong to the calling thread and take no lock; the first error and the
 * spare buffers are shared with the writers under mu_. A queued write's failure surfaces only at a
 * later Put or at Finish.
 */
#include "store/put_behind.h"

#include <memory>
#include <string>
#include <utility>

#include "base/secret.h"  // SecureWipe

namespace zelvo::store {

std::optional<Error> PutBehind::firstError() {
  std::lock_guard lock(mu_);
  return err_;
}

bool PutBehind::failedBefore(uint64_t at) {
  std::lock_guard lock(mu_);
  return err_ && err_at_ < at;
}

void PutBehind::noteError(uint64_t at, Error e) {
  std::lock_guard lock(mu_);
  // Writers may fail out of order: if record 5 fails and then record 3, 3 replaces 5; a later
  // failure of 7 changes nothing.
  if (!err_ || at < err_at_) {
    err_ = std::move(e);
    err_at_ = at;
  }
}

Bytes PutBehind::spare() {
  std::lock_guard lock(mu_);
  if (spares_.empty()) return {};
  Bytes buf = std::move(spares_.back());
  spares_.pop_back();
  spare_bytes_ -= buf.capacity();
  return buf;
}

void PutBehind::giveBack(Bytes buf) {
  // Wiped before the lock is taken, so the other threads need not wait for it.
  SecureWipe(buf);
  std::lock_guard lock(mu_);
  if (spare_bytes_ + buf.capacity() > budget_) return;  // the spares stay within the budget too
  spare_bytes_ += buf.capacity();
  spares_.push_back(std::move(buf));
}

void PutBehind::waitAll() {
  for (SerialWorker& w : writers_) w.Wait();
  queued_.clear();
  queued_bytes_ = 0;
}

Status PutBehind::Put(std::string_view name, ByteView data) {
  const uint64_t at = count_++;
  if (std::optional<Error> e = firstError()) return Fail(*e);
  if (data.size() > budget_) {
    waitAll();
    if (std::optional<Error> e = firstError()) return Fail(*e);
    Status put = st_.PutRaw(name, data);
    if (!put) noteError(at, put.error());
    return put;
  }
  // With a 16 MiB budget and 10 and 4 MiB queued, a 5 MiB record waits for the 10 only.
  while (!queued_.empty() && queued_bytes_ + data.size() > budget_) {
    const Queued& oldest = queued_.front();
    writers_[oldest.writer].WaitFor(oldest.ticket);
    queued_bytes_ -= oldest.size;
    queued_.pop_front();
  }
  // Asked again, as a write may have failed during the wait above.
  if (std::optional<Error> e = firstError()) return Fail(*e);
  auto copy = std::make_shared<Bytes>(spare());
  copy->assign(data.begin(), data.end());
  const size_t writer = at % kWriters;
  const uint64_t ticket = writers_[writer].Post([this, at, name = std::string(name), copy] {
    // Records after a failed one are not written: the caller drops what
    // was. Earlier ones still are, so that the earliest failure is the one
    // reported whichever task meets its failure first.
    if (!failedBefore(at)) {
      if (Status put = st_.PutRaw(name, *copy); !put) noteError(at, put.error());
    }
    giveBack(std::move(*copy));  // wiped there
  });
  queued_.push_back({writer, ticket, data.size()});
  queued_bytes_ += data.size();
  return {};
}

Status PutBehind::Finish() {
  waitAll();
  if (std::optional<Error> e = firstError()) return Fail(*e);
  return {};
}

}  // namespace zelvo::store
