// The engine lock: a mutex that knows which thread holds it, so the engine
// can assert, and tests can check, that no host callback runs under it, and
// that counts how often it was taken, so a reader can tell whether anything
// could have changed since it read. Meets the Lockable requirements
// (std::unique_lock, std::lock_guard).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace zelvo::engine {

class OwnedMutex {
 public:
  void lock() {
    mu_.lock();
    taken_.fetch_add(1);
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  bool try_lock() {
    if (!mu_.try_lock()) return false;
    taken_.fetch_add(1);
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mu_.unlock();
  }
  // True when the calling thread holds the lock. Exact for the calling
  // thread: only it can have stored its own id.
  bool HeldHere() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
  // How many times the lock has been taken. Read under the lock, it numbers
  // the current hold; read without it, a value equal to one read under an
  // earlier hold means nobody has taken the lock since that hold.
  uint64_t Taken() const { return taken_.load(); }

 private:
  std::mutex mu_;
  std::atomic<std::thread::id> owner_{};
  std::atomic<uint64_t> taken_{0};
};

}  // namespace zelvo::engine
