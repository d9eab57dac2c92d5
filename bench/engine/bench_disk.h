// What the engine benchmarks share: a disk that counts the bytes written
// through it, a scratch folder removed when done, and engine settings for
// a local relay.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "engine/engine.h"
#include "store/support/disk_wrapper.h"

namespace zelvo::engine::bench {

// Counts the bytes of every write.
class CountingDisk final : public store::testkit::DiskWrapper {
 public:
  using DiskWrapper::DiskWrapper;
  Status Write(std::string_view name, ByteView data) override {
    written.fetch_add(static_cast<int64_t>(data.size()));
    return DiskWrapper::Write(name, data);
  }
  std::atomic<int64_t> written{0};
};

// A fresh folder under the working directory, named for this process.
struct Folder {
  std::filesystem::path path;
  explicit Folder(const std::string& name)
      : path(std::filesystem::current_path() / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// An engine's settings for a local relay reached with `relay` (its test
// mode), retrying after 20 ms.
inline EngineOptions LocalRelayOptions(store::RelaySettings relay) {
  EngineOptions o;
  o.relay = std::move(relay);
  o.hosts = core::RelayHosts{"relay.zelvo.test", {}};
  o.retry = std::chrono::milliseconds(20);
  return o;
}

}  // namespace zelvo::engine::bench
