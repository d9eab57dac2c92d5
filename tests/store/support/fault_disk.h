// A disk that breaks on request: it forwards every call to another disk
// until a fault the test injected matches the call.
//
//   auto disk = std::make_shared<FaultDisk>(NewMemDisk());
//   disk->Inject({.op = DiskOp::kWrite, .names = {"account"}, .nth = 2});
//
// fails the second write of "account" and no other call. Over a folder
// (FaultDisk::OverFolder) the file disk's rename and flush can be made to
// fail for real: the record's ".tmp" sibling is written and then not renamed
// (or not flushed), and the pauses between the rename attempts are counted,
// never slept. Safe for concurrent use.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/support/disk_wrapper.h"

namespace zelvo::store::testkit {

enum class DiskOp { kList, kRead, kRemove, kWrite };

enum class FaultKind {
  kError,         // the call fails with an injected error; nothing changes
  kShortWrite,    // only the first `keep` bytes reach the disk; the write fails
  kFailedRename,  // folder disks: every rename attempt fails (else as kError)
  kFailedFlush,   // folder disks: flushing the sibling fails (else as kError)
};

struct DiskFault {
  DiskOp op = DiskOp::kWrite;
  // The record names it applies to (for List: the prefixes); empty: all.
  std::vector<std::string> names;
  // 0: every matching call; N: only the Nth matching call (from 1).
  int nth = 0;
  FaultKind kind = FaultKind::kError;
  // For kShortWrite: how many bytes reach the disk (at most the data's
  // size); by default half of them.
  size_t keep = SIZE_MAX;
};

class FaultDisk final : public DiskWrapper {
 public:
  explicit FaultDisk(std::shared_ptr<Disk> target);

  // A FaultDisk over the file disk of `folder`.
  static std::shared_ptr<FaultDisk> OverFolder(const std::filesystem::path& folder);

  void Inject(DiskFault fault);
  // Removes every fault; later calls all reach the disk.
  void Heal();
  // How many calls failed because of an injected fault.
  int Injected() const { return injected_.load(); }
  // Pauses taken between rename attempts (folder disks).
  int RenamePauses() const { return pauses_->load(); }

  // The message of every injected error.
  static constexpr std::string_view kMessage = "injected disk fault";

  Result<std::vector<std::string>> List(std::string_view prefix) override;
  Result<std::optional<Bytes>> Read(std::string_view name) override;
  Status Remove(std::string_view name) override;
  Status Write(std::string_view name, ByteView data) override;

 private:
  struct Rule {
    DiskFault fault;
    int seen = 0;
  };

  FaultDisk(std::shared_ptr<Disk> target, bool over_folder, std::shared_ptr<std::atomic<int>> pauses);

  // The fault that this call meets, if any.
  std::optional<DiskFault> match(DiskOp op, std::string_view name);
  Status injected();

  const bool over_folder_;
  std::shared_ptr<std::atomic<int>> pauses_;
  mutable std::mutex mu_;
  std::vector<Rule> rules_;
  std::atomic<int> injected_{0};
};

}  // namespace zelvo::store::testkit
