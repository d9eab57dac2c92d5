/*
 * Carries the store's byte streams over a file descriptor, retrying calls interrupted by a signal
 * and turning other failures into errors with the system's text.
 */
#include "store/fd_stream.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace zelvo::store {
namespace {

Error systemError(std::string_view what) { return Error::New(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

Result<size_t> FdStream::Read(std::span<uint8_t> buf) {
  if (buf.empty()) return 0;
  while (true) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(systemError("read"));
  }
}

Status FdStream::Write(ByteView data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL: a peer that went away is an error, not SIGPIPE.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    // send works on sockets alone; a pipe or file gives ENOTSOCK and is written with write, whose
    // result the checks below then judge.
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(systemError("write"));
    }
    // The kernel may take fewer bytes than offered; the loop sends the rest.
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace zelvo::store
