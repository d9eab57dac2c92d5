/*
 * Opens, accepts and dials IPv4 TCP sockets and moves bytes over one connection. Waits for
 * readiness go through poll, whose timeout MillisLeft works out afresh from an absolute deadline,
 * so an interrupted wait resumes with the time left instead of starting over. Descriptors travel
 * as Fd, which closes them on destruction; DConn owns one and keeps its deadline and byte count in
 * atomics, because other threads may touch them while a read or write is waiting.
 */
#include "engine/backup/transfer_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelvo::engine {
namespace {

using Steady = std::chrono::steady_clock;

// Reads errno, so it must run straight after the failing call, before anything else can overwrite
// it.
Error SysError(std::string_view what) { return Error::New(std::string(what) + ": " + std::strerror(errno)); }

// Gives poll's timeout: -1 (wait for ever) without a deadline, 0 once it has passed. A remainder
// below one millisecond rounds down to 0 and counts as passed; the cap keeps a far deadline within
// int.
int MillisLeft(Steady::time_point deadline) {
  if (deadline == Steady::time_point{}) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
}

}  // namespace

const Error& ErrTimedOut() {
  static const Error e = Error::New("i/o timeout");
  return e;
}

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this check a self-move would close the descriptor and leave -1.
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Shuts down without closing: the number stays taken, so a thread still blocked on it cannot end
// up on an unrelated descriptor.
void Shut(int fd) {
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

Result<Fd> ListenTcp(const std::string& addr, uint16_t& port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Fail(SysError("socket"));
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  if (::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) return Fail(Error::New("bad listen address " + addr));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return Fail(SysError("bind"));
  if (::listen(fd.get(), 64) != 0) return Fail(SysError("listen"));
  // sin_port was left 0, so bind picked a free port; getsockname is how the caller learns it.
  socklen_t len = sizeof sa;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return Fail(SysError("getsockname"));
  port = ntohs(sa.sin_port);
  return fd;
}

Result<Accepted> AcceptTcp(int listener, int wake, Steady::time_point deadline) {
  for (;;) {
    pollfd p[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
    int left = MillisLeft(deadline);
    if (left == 0) return Fail(ErrTimedOut());
    int got = ::poll(p, 2, left);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(SysError("poll"));
    if (got == 0) return Fail(ErrTimedOut());
    // Checked before accepting, so a wake-up wins over a connection that is ready in the same
    // poll.
    if (p[1].revents != 0) return Fail(Error::New("listener closed"));
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    Fd fd(::accept4(listener, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC));
    if (!fd) {
      // These concern one attempt and not the listener, so the loop goes on under the same
      // deadline.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      return Fail(SysError("accept"));
    }
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sa.sin_addr, ip, sizeof ip);
    return Accepted{std::move(fd), ip};
  }
}

Result<Fd> DialTcp(const std::string& addr, uint16_t port, std::chrono::milliseconds limit, std::stop_token stop) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) return Fail(Error::New("bad address " + addr));
  // Non-blocking, so that connect returns EINPROGRESS and the poll below can hold it to `limit`.
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return Fail(SysError("socket"));
  std::stop_callback cut(stop, [&] { Shut(fd.get()); });
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS) return Fail(SysError("connect"));
    const Steady::time_point deadline = Steady::now() + limit;
    for (;;) {
      pollfd p{fd.get(), POLLOUT, 0};
      int left = MillisLeft(deadline);
      int got = left == 0 ? 0 : ::poll(&p, 1, left);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return Fail(got == 0 ? ErrTimedOut() : SysError("poll"));
      break;
    }
    // A writable socket may also mean a failed connect; SO_ERROR tells the two apart.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0 || stop.stop_requested()) {
      errno = err;
      return Fail(SysError("connect"));
    }
  }
  // Back to blocking mode: DConn's Read and Write treat EAGAIN as an error.
  int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

void DConn::SetDeadline(Steady::time_point at) {
  deadline_ns_ = at == Steady::time_point{} ? 0 : at.time_since_epoch().count();
}

void DConn::Extend() {
  int64_t wait = wait_ms_;
  if (wait > 0) SetDeadline(Steady::now() + std::chrono::milliseconds(wait));
}

void DConn::SetStep(std::function<void(int64_t)> step) {
  std::lock_guard lock(step_mu_);
  step_ = std::move(step);
}

// The step gets the running total, not this call's share, and runs under step_mu_, so it must not
// call SetStep. The 0 bytes of an ended stream are not reported.
void DConn::count(size_t moved) {
  if (moved == 0) return;
  int64_t n = n_ += static_cast<int64_t>(moved);
  std::lock_guard lock(step_mu_);
  if (step_) step_(n);
}

Result<bool> DConn::waitFor(short events) {
  for (;;) {
    int64_t ns = deadline_ns_;
    Steady::time_point deadline = ns == 0 ? Steady::time_point{} : Steady::time_point(Steady::duration(ns));
    int left = MillisLeft(deadline);
    if (left == 0) return false;
    pollfd p{fd_.get(), events, 0};
    int got = ::poll(&p, 1, left);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(SysError("poll"));
    // Hang-ups and socket errors count as ready too; the recv or send that follows reports them.
    // After a poll time-out the loop computes the time left again.
    if (got > 0) return true;
  }
}

// Returns 0 once the peer has closed its side, which is no error here.
Result<size_t> DConn::Read(std::span<uint8_t> buf) {
  Extend();
  for (;;) {
    Result<bool> ready = waitFor(POLLIN);
    if (!ready) return Fail(ready.error());
    if (!*ready) return Fail(ErrTimedOut());
    ssize_t got = ::recv(fd_.get(), buf.data(), buf.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(SysError("read"));
    count(static_cast<size_t>(got));
    return static_cast<size_t>(got);
  }
}

Status DConn::Write(ByteView data) {
  Extend();
  while (!data.empty()) {
    Result<bool> ready = waitFor(POLLOUT);
    if (!ready) return Fail(ready.error());
    if (!*ready) return Fail(ErrTimedOut());
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the process.
    ssize_t put = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return Fail(SysError("write"));
    count(static_cast<size_t>(put));
    data = data.subspan(static_cast<size_t>(put));
  }
  return {};
}

}  // namespace zelvo::engine
