/*
 * Collects an upload piece by piece, gives it a random ID and a download allowance, and hands out
 * readable bodies until the allowance or the retention runs out. The journal pointer decides the
 * path: with a journal, a temporary file is renamed into the file folder and opened anew for each
 * download; without one, the bytes gather in a string that moves into the map entry. The map is
 * guarded by mu_, while an upload stays outside it until Commit succeeds, so receiving pieces
 * needs no lock.
 */
#include "relay/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/encoding.h"
#include "crypto/random.h"

namespace zelvo::relay {

namespace {

class MemoryUpload final : public Upload {
 public:
  bool Append(const char* data, size_t len) override {
    // The limit is tested before the append, so a refused piece leaves the buffer as it was.
    if (static_cast<int64_t>(buf_.size() + len) > kMaxFileSize) return false;
    buf_.append(data, len);
    return true;
  }
  int64_t size() const override { return static_cast<int64_t>(buf_.size()); }
  std::string Take() { return std::move(buf_); }

 private:
  std::string buf_;
};

class MemoryBody final : public FileBody {
 public:
  explicit MemoryBody(std::string data) : data_(std::move(data)) {}
  int64_t size() const override { return static_cast<int64_t>(data_.size()); }
  bool Read(int64_t offset, size_t len, std::string& out) const override {
    // An offset equal to the size is valid and gives an empty result. A read past the end is
    // shortened and still succeeds: with 10 bytes, offset 8 and len 5 give 2 bytes.
    if (offset < 0 || offset > size()) return false;
    out.assign(data_, static_cast<size_t>(offset), len);
    return true;
  }

 private:
  std::string data_;
};

// Writes the body to a hidden temporary file in the file folder; Commit
// flushes it and renames it to the file's ID.
class DiskUpload final : public Upload {
 public:
  explicit DiskUpload(std::filesystem::path folder)
      : path_(folder / (".up-" + Base64Url(crypto::Rand(12)))) {
    // O_EXCL refuses to share an existing file. A failed open leaves fd_ negative, which makes
    // Append and Keep return false instead of the constructor throwing.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  ~DiskUpload() override {
    if (fd_ >= 0) ::close(fd_);
    // An upload that was dropped, refused or not renamed takes its temporary file with it.
    if (!kept_) {
      std::error_code ec;
      std::filesystem::remove(path_, ec);
    }
  }
  bool Append(const char* data, size_t len) override {
    if (fd_ < 0 || size_ + static_cast<int64_t>(len) > kMaxFileSize) return false;
    // write may accept only part of the piece, so the pointer, the rest and size_ advance by what
    // was really written.
    while (len > 0) {
      ssize_t n = ::write(fd_, data, len);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      len -= static_cast<size_t>(n);
      size_ += n;
    }
    return true;
  }
  int64_t size() const override { return size_; }

  // Flushes the body and moves it to `target`.
  bool Keep(const std::filesystem::path& target) {
    if (fd_ < 0 || ::fsync(fd_) != 0) return false;
    ::close(fd_);
    fd_ = -1;
    std::error_code ec;
    // Source and target share a folder, so the rename puts the complete, already flushed body
    // under its ID in one step.
    std::filesystem::rename(path_, target, ec);
    if (ec) return false;
    kept_ = true;
    // Syncing the file covers its contents, not its directory entry; the folder is synced so that
    // the new name lasts too.
    int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return true;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  int64_t size_ = 0;
  bool kept_ = false;
};

class DescriptorBody final : public FileBody {
 public:
  DescriptorBody(int fd, int64_t size) : fd_(fd), size_(size) {}
  ~DescriptorBody() override { ::close(fd_); }
  int64_t size() const override { return size_; }
  bool Read(int64_t offset, size_t len, std::string& out) const override {
    out.resize(len);
    size_t got = 0;
    while (got < len) {
      // pread carries its own offset, so readers sharing this descriptor do not move each other's
      // position.
      ssize_t n = ::pread(fd_, out.data() + got, len - got, offset + static_cast<int64_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    out.resize(got);
    // Unlike the memory body, a short read is a failure here: asking for 5 bytes with 2 left puts
    // those 2 in `out` and returns false.
    return got == len;
  }

 private:
  int fd_;
  int64_t size_;
};

}  // namespace

std::shared_ptr<const FileBody> FileBodyFromDescriptor(int fd, int64_t size) {
  return std::make_shared<DescriptorBody>(fd, size);
}

FileStore::FileStore(const Clock& clock, Journal* journal, FileLimits limits)
    : clock_(clock), journal_(journal), limits_(limits) {}

void FileStore::Restore(const JournalContents& contents) {
  std::lock_guard lock(mu_);
  for (const JournalFile& f : contents.files) {
    // The null body tells Open to read the file from the journal's folder.
    files_[f.id] = {{f.size, f.remaining, f.downloads}, f.expires, nullptr};
  }
}

std::unique_ptr<Upload> FileStore::BeginUpload() {
  if (journal_) return std::make_unique<DiskUpload>(journal_->FileFolder());
  return std::make_unique<MemoryUpload>();
}

JournalFile FileStore::journalFile(const std::string& id, const Entry& e) const {
  return {id, e.info.size, e.info.remaining, e.info.downloads, e.expires};
}

FileStatus FileStore::Commit(std::unique_ptr<Upload> upload, int64_t downloads, std::string& id) {
  int64_t size = upload->size();
  // A body of 300,000 bytes leaves 37,856 over one unit of 262,144 and is refused.
  if (size <= 0 || size % kFileUnit != 0 || size > kMaxFileSize) return FileStatus::kBadSize;
  if (downloads < 1 || downloads > limits_.max_downloads) return FileStatus::kBadCount;
  id = Base64Url(crypto::Rand(16));
  Entry entry{{size, downloads, 0}, clock_.Now().Plus(limits_.retention_ms), nullptr};
  if (journal_) {
    // The cast relies on BeginUpload having chosen the type by the same journal_ pointer, so
    // `upload` must come from this store.
    auto* disk = static_cast<DiskUpload*>(upload.get());
    // The body is in place before its record is saved, so a saved record has a body to point to.
    // This slow flush runs before mu_ is taken and does not hold up other calls.
    if (!disk->Keep(journal_->FileFolder() / id)) return FileStatus::kStorage;
    std::lock_guard lock(mu_);
    if (!journal_->SaveFile(journalFile(id, entry))) {
      std::error_code ec;
      std::filesystem::remove(journal_->FileFolder() / id, ec);
      return FileStatus::kStorage;
    }
    files_[id] = std::move(entry);
    return FileStatus::kOk;
  }
  entry.body = std::make_shared<MemoryBody>(static_cast<MemoryUpload*>(upload.get())->Take());
  std::lock_guard lock(mu_);
  files_[id] = std::move(entry);
  return FileStatus::kOk;
}

std::shared_ptr<const FileBody> FileStore::Open(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = files_.find(id);
  // Expiry is tested here as well, so a file past its time is refused even before Sweep removes
  // it.
  if (it == files_.end() || it->second.expires <= clock_.Now()) return nullptr;
  if (it->second.body) return it->second.body;
  // Opened per download: the descriptor keeps the body readable even if
  // the file is deleted while it is being sent.
  int fd = ::open((journal_->FileFolder() / id).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return FileBodyFromDescriptor(fd, it->second.info.size);
}

void FileStore::Downloaded(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = files_.find(id);
  // The file may have expired or used its last download while this one was being sent.
  if (it == files_.end()) return;
  Entry& e = it->second;
  e.info.downloads++;
  if (--e.info.remaining <= 0) {
    // `e` refers into the map and dangles after this call, hence the immediate return.
    erase(id);
    return;
  }
  if (journal_) (void)journal_->SaveFile(journalFile(id, e));
}

void FileStore::erase(const std::string& id) {
  if (journal_) {
    (void)journal_->DeleteFile(id);
    std::error_code ec;
    std::filesystem::remove(journal_->FileFolder() / id, ec);
  }
  files_.erase(id);
}

void FileStore::Sweep() {
  std::lock_guard lock(mu_);
  UnixMillis now = clock_.Now();
  // IDs are copied out first because erase changes files_, which would invalidate the loop's
  // iterator and the key it refers to.
  std::vector<std::string> expired;
  for (const auto& [id, e] : files_) {
    if (e.expires <= now) expired.push_back(id);
  }
  for (const std::string& id : expired) erase(id);
}

std::optional<FileInfo> FileStore::Info(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = files_.find(id);
  if (it == files_.end()) return std::nullopt;
  return it->second.info;
}

}  // namespace zelvo::relay
