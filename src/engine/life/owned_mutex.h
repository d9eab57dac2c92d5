// The engine lock: a mutex that knows which thread holds it, so the engine
// can assert, and tests can check, that no host callback runs under it.
// Meets the Lockable requirements (std::unique_lock, std::lock_guard).
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace zelvo::engine {

class OwnedMutex {
 public:
  void lock() {
    mu_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  bool try_lock() {
    if (!mu_.try_lock()) return false;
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

 private:
  std::mutex mu_;
  std::atomic<std::thread::id> owner_{};
};

}  // namespace zelvo::engine
