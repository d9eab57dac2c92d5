#include "base/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelvo {
namespace {

Error SysError(std::string_view step, const std::filesystem::path& path, int err) {
  return Error::New(std::string(step) + " " + path.string() + ": " + std::strerror(err));
}

Status WriteAll(int fd, ByteView data, const std::filesystem::path& path) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("write", path, errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Status WriteSibling(const std::filesystem::path& sibling, ByteView data) {
  int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(SysError("create", sibling, errno));
  Status written = WriteAll(fd, data, sibling);
  if (written && ::fsync(fd) != 0) written = Fail(SysError("flush", sibling, errno));
  if (::close(fd) != 0 && written) written = Fail(SysError("close", sibling, errno));
  return written;
}

void FlushFolder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // A folder that cannot be flushed (some file systems refuse) still holds the
  // renamed file; the write has succeeded as far as this process can tell.
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::error_code AtomicWriteOptions::RenameFile(const std::filesystem::path& from,
                                               const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  return ec;
}

Status WriteFileAtomic(const std::filesystem::path& target, ByteView data,
                       const AtomicWriteOptions& options) {
  std::filesystem::path sibling = target;
  sibling += ".new";
  if (Status s = WriteSibling(sibling, data); !s) {
    std::error_code ignored;
    std::filesystem::remove(sibling, ignored);
    return s;
  }
  std::error_code ec;
  const int attempts = options.rename_attempts < 1 ? 1 : options.rename_attempts;
  for (int i = 0; i < attempts; ++i) {
    ec = options.rename(sibling, target);
    if (!ec) break;
  }
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(sibling, ignored);
    return Fail(Error::New("rename " + sibling.string() + ": " + ec.message()));
  }
  FlushFolder(target.parent_path());
  return {};
}

Result<Bytes> ReadFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", path, errno));
  Bytes out;
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(SysError("read", path, err));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

}  // namespace zelvo
