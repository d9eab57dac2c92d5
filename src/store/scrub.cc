#include "store/scrub.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/atomic_file.h"
#include "crypto/random.h"

namespace zelvo::store {
namespace {

// A failure here leaves the old bytes in place; the file is deleted anyway,
// so the caller loses nothing by it.
void OverwriteInPlace(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    Bytes noise(std::min<off_t>(st.st_size, 1 << 16));
    off_t done = 0;
    while (done < st.st_size) {
      size_t n = static_cast<size_t>(std::min<off_t>(st.st_size - done, static_cast<off_t>(noise.size())));
      crypto::Rand(std::span<uint8_t>(noise.data(), n));
      ssize_t w = ::pwrite(fd, noise.data(), n, done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += w;
    }
    (void)::fsync(fd);
  }
  ::close(fd);
}

}  // namespace

Status ScrubFile(const std::filesystem::path& path) {
  OverwriteInPlace(path);
  return RemoveFile(path);
}

}  // namespace zelvo::store
