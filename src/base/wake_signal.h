// Waking waiting readers: a reader takes the current gate and waits on it;
// a writer wakes every such reader at once by closing that gate and putting
// a fresh one in its place, so readers that arrive later wait for the next
// wake-up. All operations are safe for concurrent use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

namespace zelvo {

// A gate that opens once and stays open.
class Gate {
 public:
  void Close();
  bool closed() const;

  // Blocks until the gate is closed or a stop is requested; true when closed.
  bool Wait(std::stop_token stop);
  // As Wait, giving up after `timeout`; true when closed.
  bool WaitFor(std::stop_token stop, std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  bool closed_ = false;
};

class WakeSignal {
 public:
  WakeSignal() : gate_(std::make_shared<Gate>()) {}

  // The gate that the next Wake closes.
  std::shared_ptr<Gate> Current() const;
  // Closes the current gate and installs a fresh one.
  void Wake();

 private:
  mutable std::mutex mu_;
  std::shared_ptr<Gate> gate_;
};

}  // namespace zelvo
