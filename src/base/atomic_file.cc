#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace zelvo {
namespace {

Error SysError(std::string_view step, const std::filesystem::path& path, int err) {
  return Error::New(std::string(step) + " " + path.string() + ": " + std::strerror(err));
}

Error StepError(std::string_view step, const std::filesystem::path& path, std::error_code ec) {
  return Error::New(std::string(step) + " " + path.string() + ": " + ec.message());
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

Status WriteSibling(const std::filesystem::path& sibling, ByteView data,
                    const AtomicWriteOptions& options) {
  int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(SysError("create", sibling, errno));
  Status written = WriteAll(fd, data, sibling);
  if (written) {
    if (std::error_code ec = options.flush(fd, sibling)) written = Fail(StepError("flush", sibling, ec));
  }
  if (::close(fd) != 0 && written) written = Fail(SysError("close", sibling, errno));
  return written;
}

std::filesystem::path FolderOf(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace

const Error& ErrWrittenNotFlushed() {
  static const Error err = Error::New("the new file is in place, its folder is not flushed");
  return err;
}

std::error_code AtomicWriteOptions::RenameFile(const std::filesystem::path& from,
                                               const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  return ec;
}

std::error_code AtomicWriteOptions::FlushFile(int fd, const std::filesystem::path&) {
  if (::fsync(fd) != 0) return {errno, std::generic_category()};
  return {};
}

void AtomicWriteOptions::SleepFor(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

Status WriteFileAtomic(const std::filesystem::path& target, ByteView data,
                       const AtomicWriteOptions& options) {
  std::filesystem::path sibling = target;
  sibling += options.sibling_suffix;
  auto drop_sibling = [&] {
    std::error_code ignored;
    std::filesystem::remove(sibling, ignored);
  };
  if (Status s = WriteSibling(sibling, data, options); !s) {
    drop_sibling();
    return s;
  }
  std::error_code ec;
  const int attempts = options.rename_attempts < 1 ? 1 : options.rename_attempts;
  for (int i = 0; i < attempts; ++i) {
    if (i > 0) options.pause(options.rename_pause);
    ec = options.rename(sibling, target);
    if (!ec) break;
  }
  if (ec) {
    drop_sibling();
    return Fail(StepError("rename", sibling, ec));
  }
  // Without this the rename may not survive a power cut: the old file would
  // come back although the caller was told the new one was written.
  if (Status flushed = options.flush_folder(FolderOf(target)); !flushed) {
    return Fail(Join({flushed.error(), ErrWrittenNotFlushed()}));
  }
  return {};
}

Result<std::optional<Bytes>> ReadFileIfPresent(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<Bytes>();
    return Fail(SysError("open", path, errno));
  }
  // The file is read straight into a buffer of the size it has now, with
  // no copy through a smaller one and no growing on the way; bytes past
  // that size (a file growing meanwhile, or one that tells no size) come
  // through `spare`, which is also what finds the end.
  Bytes out;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) out.resize(static_cast<size_t>(info.st_size));
  size_t have = 0;
  uint8_t spare[65536];
  for (;;) {
    const bool room = have < out.size();
    ssize_t n = room ? ::read(fd, out.data() + have, out.size() - have) : ::read(fd, spare, sizeof spare);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(SysError("read", path, err));
    }
    if (n == 0) break;
    if (!room) out.insert(out.end(), spare, spare + n);
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(have);  // a file that shrank meanwhile
  return std::optional<Bytes>(std::move(out));
}

Result<Bytes> ReadFile(const std::filesystem::path& path) {
  Result<std::optional<Bytes>> read = ReadFileIfPresent(path);
  if (!read) return Fail(read.error());
  if (!*read) return Fail(SysError("open", path, ENOENT));
  return std::move(**read);
}

Status RemoveFile(const std::filesystem::path& path, const AtomicWriteOptions& options) {
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return Fail(SysError("delete", path, errno));
  }
  return options.flush_folder(FolderOf(path));
}

Status FlushFolder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("flush folder", folder, errno));
  int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // Some file systems have no way to flush a folder and say so; nothing more
  // can be done there, and the entry is as safe as that file system makes it.
  if (err == 0 || err == EINVAL || err == ENOTSUP) return {};
  return Fail(SysError("flush folder", folder, err));
}

}  // namespace zelvo
