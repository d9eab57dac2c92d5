/*
 * Runs posted jobs in order on one background task. A ticket is a position in that order: posted_
 * numbers the jobs and done_ counts the finished ones, so done_ >= ticket means that job and those
 * before it are over.
 */
#include "base/serial_worker.h"

#include <utility>

namespace zelvo {

SerialWorker::~SerialWorker() {
  Wait();
  runner_.Stop();
}

uint64_t SerialWorker::Post(Job job) {
  std::unique_lock lock(mu_);
  jobs_.push_back(std::move(job));
  const uint64_t ticket = ++posted_;
  if (!started_) {
    started_ = true;
    lock.unlock();
    runner_.Run([this](std::stop_token stop) { loop(stop); });
    return ticket;
  }
  lock.unlock();
  cv_.notify_all();
  return ticket;
}

void SerialWorker::WaitFor(uint64_t ticket) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return done_ >= ticket; });
}

void SerialWorker::Wait() {
  std::unique_lock lock(mu_);
  const uint64_t last = posted_;
  cv_.wait(lock, [&] { return done_ >= last; });
}

void SerialWorker::loop(std::stop_token stop) {
  std::unique_lock lock(mu_);
  // After a stop this wait still returns whether jobs are queued, so the loop ends only with an
  // empty queue.
  while (cv_.wait(lock, stop, [&] { return !jobs_.empty(); })) {
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what the job holds goes before its end is told
    lock.lock();
    ++done_;
    cv_.notify_all();
  }
}

}  // namespace zelvo
