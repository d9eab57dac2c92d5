#include "store/file_disk.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "store/errors.h"
#include "store/scrub.h"

namespace zelvo::store {
namespace {

// One lock per record file in use, shared by every disk of the process: two
// writes of one record would otherwise share its ".tmp" sibling and could
// rename a half-written file into place.
class FileLocks {
  struct Entry {
    std::mutex mu;
    int users = 0;
  };

 public:
  class Held {
   public:
    Held(FileLocks& locks, std::string path) : locks_(locks), path_(std::move(path)) {
      entry_ = &locks_.Acquire(path_);
      entry_->mu.lock();
    }
    ~Held() {
      entry_->mu.unlock();
      locks_.Release(path_);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    FileLocks& locks_;
    std::string path_;
    Entry* entry_;
  };

  static FileLocks& Process() {
    static FileLocks* locks = new FileLocks;  // never destroyed: used until exit
    return *locks;
  }

 private:
  Entry& Acquire(const std::string& path) {
    std::lock_guard lock(mu_);
    Entry& e = entries_[path];
    ++e.users;
    return e;
  }
  void Release(const std::string& path) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(path);
    if (--it->second.users == 0) entries_.erase(it);
  }

  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

// `fileDisk`: holds nothing beyond its folder and how it writes.
class FolderDisk final : public Disk {
 public:
  FolderDisk(std::filesystem::path folder, AtomicWriteOptions options)
      : folder_(std::move(folder)), options_(std::move(options)) {}

  Result<std::vector<std::string>> List(std::string_view prefix) override {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder_, ec);
    if (ec == std::errc::no_such_file_or_directory) return names;
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::string file = it->path().filename().string();
      if (file.size() < prefix.size() + 4 || !file.starts_with(prefix) || !file.ends_with(".bin")) continue;
      std::error_code kind_ec;
      if (it->is_directory(kind_ec)) continue;
      file.resize(file.size() - 4);
      names.push_back(std::move(file));
    }
    if (ec) return Fail(Error::New("list " + folder_.string() + ": " + ec.message()));
    std::sort(names.begin(), names.end());
    return names;
  }

  Result<std::optional<Bytes>> Read(std::string_view name) override {
    Result<std::filesystem::path> path = PathOf(name);
    if (!path) return Fail(path.error());
    // A removal overwrites the file in place first: a read alongside it must
    // see the record or nothing, not the noise.
    FileLocks::Held held(FileLocks::Process(), path->string());
    return ReadFileIfPresent(*path);
  }

  Status Remove(std::string_view name) override {
    Result<std::filesystem::path> path = PathOf(name);
    if (!path) return Fail(path.error());
    FileLocks::Held held(FileLocks::Process(), path->string());
    return ScrubFile(*path);
  }

  Status Write(std::string_view name, ByteView data) override {
    Result<std::filesystem::path> path = PathOf(name);
    if (!path) return Fail(path.error());
    FileLocks::Held held(FileLocks::Process(), path->string());
    return WriteFileAtomic(*path, data, options_);
  }

 private:
  Result<std::filesystem::path> PathOf(std::string_view name) const {
    if (name.empty() || name.find('/') != name.npos || name.find('\0') != name.npos) {
      return Fail(ErrBadFileName());
    }
    if (name == kWrappedKeyName) return folder_ / name;
    return folder_ / (std::string(name) + ".bin");
  }

  const std::filesystem::path folder_;
  const AtomicWriteOptions options_;
};

}  // namespace

std::shared_ptr<Disk> FileDisk(std::filesystem::path folder, AtomicWriteOptions options) {
  return std::make_shared<FolderDisk>(std::move(folder), std::move(options));
}

}  // namespace zelvo::store
