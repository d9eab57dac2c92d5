#include "webhost/shred.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/random.h"

namespace zelvo::webhost {
namespace {

constexpr size_t kBlock = 1 << 20;

Error SysError(std::string_view what, const std::string& path, int err) {
  return Error::New(std::string(what) + " " + path + ": " + std::strerror(err));
}

Status Joined(std::vector<Error>& errors) {
  if (errors.empty()) return {};
  if (errors.size() == 1) return Fail(errors.front());
  return Fail(Join(std::move(errors)));
}

// Overwrites the regular file `name` of the folder `dir` when it has bytes,
// then removes the entry. `shown` names it in errors.
Status shredAt(int dir, const char* name, const std::string& shown) {
  struct stat st{};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return Fail(SysError("stat", shown, errno));
  }
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    int fd = ::openat(dir, name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      Bytes block;
      for (off_t done = 0; done < st.st_size;) {
        size_t n = static_cast<size_t>(std::min<off_t>(kBlock, st.st_size - done));
        block.resize(n);
        crypto::Rand(std::span<uint8_t>(block));
        ssize_t w = ::pwrite(fd, block.data(), n, done);
        if (w <= 0) break;
        done += w;
      }
      ::fsync(fd);
      ::close(fd);
    }
  }
  if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) return Fail(SysError("remove", shown, errno));
  return {};
}

// Walks the folder open as `dir` (which this call closes): files are shredded
// when `shred` says so for their name, folders are walked in turn when
// `deep`, and every entry then removed. Errors go to `errors`.
void clearAt(int dir, const std::string& shown, bool deep, bool (*shred)(std::string_view name),
             std::vector<Error>& errors) {
  DIR* d = ::fdopendir(dir);
  if (d == nullptr) {
    errors.push_back(SysError("open", shown, errno));
    ::close(dir);
    return;
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  if (errno != 0) errors.push_back(SysError("list", shown, errno));
  for (const std::string& name : names) {
    std::string path = shown + "/" + name;
    struct stat st{};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) errors.push_back(SysError("stat", path, errno));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        errors.push_back(SysError("open", path, errno));
        continue;
      }
      clearAt(sub, path, true, deep ? shred : +[](std::string_view) { return false; }, errors);
      if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        errors.push_back(SysError("remove", path, errno));
      }
      continue;
    }
    if (shred(name)) {
      if (Status s = shredAt(dir, name.c_str(), path); !s) errors.push_back(s.error());
    } else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      errors.push_back(SysError("remove", path, errno));
    }
  }
  ::closedir(d);
}

// Clears and removes `folder`; a link in its place is removed itself.
Status removeTree(const std::filesystem::path& folder, bool deep, bool (*shred)(std::string_view name)) {
  std::vector<Error> errors;
  const std::string shown = folder.string();
  int dir = ::open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    if (errno == ENOENT) return {};
    if (errno != ELOOP && errno != ENOTDIR) return Fail(SysError("open", shown, errno));
    // Not a folder (a link, a file): only the entry itself goes.
    if (::unlink(shown.c_str()) != 0 && errno != ENOENT) return Fail(SysError("remove", shown, errno));
    return {};
  }
  clearAt(dir, shown, deep, shred, errors);
  if (::rmdir(shown.c_str()) != 0 && errno != ENOENT) errors.push_back(SysError("remove", shown, errno));
  if (Status s = FlushFolder(folder.parent_path()); !s) errors.push_back(s.error());
  return Joined(errors);
}

bool storeFile(std::string_view name) {
  return name == "key.wrapped" || name.ends_with(".bin") || name.ends_with(".bin.tmp");
}

}  // namespace

Status Shred(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    if (errno == ENOENT) return {};
    return Fail(SysError("open", parent.string(), errno));
  }
  Status s = shredAt(dir, path.filename().c_str(), path.string());
  ::close(dir);
  return s;
}

Status shredTree(const std::filesystem::path& folder) {
  return removeTree(folder, true, +[](std::string_view) { return true; });
}

Status wipeTree(const std::filesystem::path& folder) {
  // Only the store files at the top are overwritten; what lies deeper is no
  // record of this folder and is simply removed.
  return removeTree(folder, false, storeFile);
}

Status renameDir(const std::filesystem::path& from, const std::filesystem::path& to,
                 const AtomicWriteOptions& options) {
  std::error_code ec;
  int attempts = std::max(1, options.rename_attempts);
  for (int i = 0; i < attempts; ++i) {
    if (i > 0) options.pause(options.rename_pause);
    ec = options.rename(from, to);
    if (!ec) break;
  }
  if (ec) return Fail(Error::New("rename " + from.string() + " to " + to.string() + ": " + ec.message()));
  return FlushFolder(to.parent_path());
}

}  // namespace zelvo::webhost
