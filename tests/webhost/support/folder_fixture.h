// A data root in a scratch folder, and helpers that look at the record
// folder's files the way a reader of the disk would.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "store/support/scratch_dir.h"
#include "webhost/file_idb.h"

namespace zelvo::webhost::testkit {

// A relay address where nothing listens, for engines that are opened and
// never run.
constexpr std::string_view kRelay = "http://127.0.0.1:9";

// The names of the entries of a folder (none when it is missing).
inline std::set<std::string> Entries(const std::filesystem::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    out.insert(it->path().filename().string());
  }
  return out;
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline unsigned ModeOf(const std::filesystem::path& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// A record folder store that fails its writes and replacements while
// `failing` is set, as a full disk would.
class FailingIdb final : public IdbAPI {
 public:
  explicit FailingIdb(std::shared_ptr<IdbAPI> inner) : inner_(std::move(inner)) {}
  std::atomic<bool> failing{false};
  Result<Records> All() override { return inner_->All(); }
  Status Put(std::string_view name, ByteView data) override {
    if (failing) return Fail(Error::New("no space left on device"));
    return inner_->Put(name, data);
  }
  Status Del(std::string_view name) override { return inner_->Del(name); }
  Status ReplaceAll(const Records& records) override {
    if (failing) return Fail(Error::New("no space left on device"));
    return inner_->ReplaceAll(records);
  }

 private:
  std::shared_ptr<IdbAPI> inner_;
};

inline Records Set(std::initializer_list<std::pair<const char*, const char*>> items) {
  Records out;
  for (auto [k, v] : items) out.emplace(k, ToBytes(std::string_view(v)));
  return out;
}

}  // namespace zelvo::webhost::testkit
