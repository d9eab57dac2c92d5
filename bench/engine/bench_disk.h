// What the engine benchmarks share: a disk that counts the bytes written
// through it, a scratch folder removed when done, engine settings for a
// local relay, and an engine on a counting file disk of its own.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "base/clock.h"
#include "core/account/relay_host.h"
#include "engine/engine.h"
#include "store/file_disk.h"
#include "store/support/disk_wrapper.h"
#include "store/support/vaults.h"

namespace zelvo::engine::bench {

// Counts the bytes of every write.
class CountingDisk final : public store::testkit::DiskWrapper {
 public:
  using DiskWrapper::DiskWrapper;
  Status Write(std::string_view name, ByteView data) override {
    written.fetch_add(static_cast<int64_t>(data.size()));
    return DiskWrapper::Write(name, data);
  }
  Status WriteTaking(std::string_view name, Bytes& data) override {
    written.fetch_add(static_cast<int64_t>(data.size()));
    return target().WriteTaking(name, data);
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

// An engine on a counting file disk in a folder of its own, reaching the
// local relay at `base` (`relay` its test mode). `error` says why the
// engine did not open; it is closed when the device goes.
struct Device {
  Folder folder;
  std::shared_ptr<CountingDisk> disk;
  store::testkit::MemVault vault;
  std::unique_ptr<Engine> engine;
  std::string error;

  Device(const std::string& name, const std::string& base, store::RelaySettings relay, const Clock& clock)
      : folder(name), disk(std::make_shared<CountingDisk>(store::FileDisk(folder.path))) {
    auto opened = Engine::OpenOn(disk, vault, base, clock, LocalRelayOptions(std::move(relay)));
    if (opened) {
      engine = std::move(*opened);
    } else {
      error = opened.error().Message();
    }
  }
  ~Device() {
    if (engine) engine->Close();
  }
};

}  // namespace zelvo::engine::bench
