// The sockets under an account move: a TCP listener, dialling with a time
// limit, and the connection wrapper every handshake and data byte passes
// through, with its idle limit and byte count. POSIX sockets; no address
// is chosen here, the callers name them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "store/byte_stream.h"

namespace zelvo::engine {

// A socket descriptor closed when the owner goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Ends every blocked and later read and write on the socket at once; safe
// from any thread while the descriptor stays open.
void Shut(int fd);

// A listening TCP/IPv4 socket on `addr` ("0.0.0.0" for all interfaces) at
// a port the system chooses; the port through `port`.
Result<Fd> ListenTcp(const std::string& addr, uint16_t& port);

// Waits until the listener has a connection or `wake` is readable or the
// deadline passes. The connection and the dotted remote IPv4 address, or
// an error once the listener can accept no more (closed, woken, past).
struct Accepted {
  Fd fd;
  std::string ip;
};
Result<Accepted> AcceptTcp(int listener, int wake, std::chrono::steady_clock::time_point deadline);

// Connects to addr:port (an address with a colon in square brackets
// would be IPv6; only IPv4 is dialled) within `limit`, or sooner when
// `stop` is requested.
Result<Fd> DialTcp(const std::string& addr, uint16_t port, std::chrono::milliseconds limit, std::stop_token stop);

// The connection wrapper. With an idle limit above zero every read and
// write first pushes the deadline to now + limit; without one the deadline
// set last holds (none: wait for ever). Reads and writes that moved bytes
// add to the count and call the step. One reader and one writer at a time.
class DConn : public store::ByteStream {
 public:
  explicit DConn(Fd fd) : fd_(std::move(fd)) {}

  Result<size_t> Read(std::span<uint8_t> buf) override;
  Status Write(ByteView data) override;

  void SetWait(std::chrono::milliseconds wait) { wait_ms_ = wait.count(); }
  // A fixed deadline; time_point{} clears it.
  void SetDeadline(std::chrono::steady_clock::time_point at);
  // Pushes the deadline forward by the idle limit when there is one.
  void Extend();
  void SetStep(std::function<void(int64_t)> step);
  void ResetCount() { n_ = 0; }
  int64_t Count() const { return n_; }
  int fd() const { return fd_.get(); }

 private:
  // Waits for `events` until the deadline; false on time-out.
  Result<bool> waitFor(short events);
  void count(size_t moved);

  Fd fd_;
  std::atomic<int64_t> wait_ms_{0};
  std::atomic<int64_t> deadline_ns_{0};  // steady clock; 0 = none
  std::atomic<int64_t> n_{0};
  std::mutex step_mu_;
  std::function<void(int64_t)> step_;
};

// The error of a read or write that met its deadline.
const Error& ErrTimedOut();

}  // namespace zelvo::engine
