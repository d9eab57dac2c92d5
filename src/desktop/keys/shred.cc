/*
 * Overwrites and unlinks key files, and reads them whole. ShredFile goes from lstat to open,
 * random overwrite, fsync, close and unlink, and an error at any step before the unlink leaves the
 * file in place. Both functions treat a file that is not there as a normal result.
 */
#include "desktop/keys/shred.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "crypto/random.h"

namespace zelvo::desktop::keys {
namespace {

Error sysErr(std::string_view step, const std::filesystem::path& path, int err) {
  return Error::New(std::string(step) + " " + path.string() + ": " + std::strerror(err));
}

Status removeGone(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(sysErr("remove", path, errno));
  return {};
}

}  // namespace

Status ShredFile(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Fail(sysErr("stat", path, errno));
  }
  // Only a regular file of our own is overwritten; a link planted in its
  // place must not make us write over what it points to.
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return removeGone(path);
  // O_NOFOLLOW makes the open fail if a link took the file's place after lstat looked.
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return Fail(sysErr("open", path, errno));
  }
  Bytes block(std::min<off_t>(st.st_size, 1 << 20));
  off_t done = 0;
  int err = 0;
  while (done < st.st_size && err == 0) {
    // A 2.5 MiB file goes in rounds of 1, 1 and 0.5 MiB; after a short write the next round starts
    // at the byte that was reached.
    size_t n = static_cast<size_t>(std::min<off_t>(st.st_size - done, static_cast<off_t>(block.size())));
    crypto::Rand(std::span<uint8_t>(block.data(), n));
    ssize_t w = ::pwrite(fd, block.data(), n, done);
    if (w < 0) {
      if (errno != EINTR) err = errno;
      continue;
    }
    done += w;
  }
  // Flushed before the unlink, or the kernel could drop the random pages without ever writing them
  // over the old bytes.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return Fail(sysErr("overwrite", path, err));
  return removeGone(path);
}

Result<std::optional<Bytes>> ReadKeyFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Nothing means no file; an empty file gives empty bytes instead.
    if (errno == ENOENT) return std::optional<Bytes>();
    return Fail(sysErr("open", path, errno));
  }
  Bytes out;
  uint8_t buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      int e = errno;
      ::close(fd);
      return Fail(sysErr("read", path, e));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return std::optional<Bytes>(std::move(out));
}

}  // namespace zelvo::desktop::keys
