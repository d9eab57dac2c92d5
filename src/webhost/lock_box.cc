#include "webhost/lock_box.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "webhost/errors.h"

namespace zelvo::webhost {

Result<std::shared_ptr<FileBox>> FileBox::Make(std::filesystem::path path, AtomicWriteOptions options) {
  const std::string name = path.filename().string();
  if (name.size() <= 4 || !name.ends_with(".bin")) return Fail(ErrBoxPath());
  return std::shared_ptr<FileBox>(new FileBox(std::move(path), std::move(options)));
}

Result<std::optional<Bytes>> FileBox::Get() {
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<Bytes>();
    return Fail(Error::New("open " + path_.string() + ": " + std::strerror(errno)));
  }
  // Read one byte past the cap, so a longer file is seen whatever its size
  // claims (the file may grow while it is read).
  Bytes out(kMaxLockFile + 1);
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Fail(Error::New("read " + path_.string() + ": " + std::strerror(err)));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got > kMaxLockFile) return Fail(ErrBadRec());
  out.resize(got);
  return std::optional<Bytes>(std::move(out));
}

Status FileBox::Put(ByteView data) { return WriteFileAtomic(path_, data, options_); }

Result<std::optional<Bytes>> MemBox::Get() {
  std::lock_guard lock(mu_);
  return data_;
}

Status MemBox::Put(ByteView data) {
  std::lock_guard lock(mu_);
  data_ = ToBytes(data);
  return {};
}

void MemBox::clear() {
  std::lock_guard lock(mu_);
  data_.reset();
}

std::shared_ptr<MemBox> memBoxFor(const std::shared_ptr<store::Disk>& disk) {
  // Keyed by the disk's ownership, not its address: a new disk at a freed
  // disk's address must not find that disk's lock record.
  static std::mutex mu;
  static std::map<std::weak_ptr<store::Disk>, std::shared_ptr<MemBox>, std::owner_less<>> boxes;
  std::lock_guard lock(mu);
  std::erase_if(boxes, [](const auto& entry) { return entry.first.expired(); });
  auto& box = boxes[disk];
  if (!box) box = std::make_shared<MemBox>();
  return box;
}

}  // namespace zelvo::webhost
