/*
 * Fails chosen disk calls and forwards the rest. Each operation first asks match(), which counts
 * the call against the rules under the mutex and hands back a copy of the fault, so the forwarded
 * call runs without the lock. Rename and flush faults over a folder take a longer way: Write arms
 * a thread-local value, and the hooks that OverFolder put into the file disk read it, which needs
 * them to run on the writing thread.
 */
#include "store/support/fault_disk.h"

#include <algorithm>
#include <utility>

#include "base/atomic_file.h"
#include "store/file_disk.h"

namespace zelvo::store::testkit {
namespace {

// The fault of the file write running on this thread, set by FaultDisk::Write
// around the call into the file disk that its options' hooks belong to.
thread_local FaultKind armed_file_fault = FaultKind::kError;

std::error_code InjectedCode() { return std::make_error_code(std::errc::io_error); }

}  // namespace

// Without a folder the counter still exists, so RenamePauses() can read it and gives 0.
FaultDisk::FaultDisk(std::shared_ptr<Disk> target)
    : FaultDisk(std::move(target), false, std::make_shared<std::atomic<int>>(0)) {}

FaultDisk::FaultDisk(std::shared_ptr<Disk> target, bool over_folder, std::shared_ptr<std::atomic<int>> pauses)
    : DiskWrapper(std::move(target)), over_folder_(over_folder), pauses_(std::move(pauses)) {}

std::shared_ptr<FaultDisk> FaultDisk::OverFolder(const std::filesystem::path& folder) {
  // Made before the disk because the pause hook captures it; shared ownership keeps it alive for
  // both the hook and the FaultDisk.
  auto pauses = std::make_shared<std::atomic<int>>(0);
  AtomicWriteOptions options;
  options.pause = [pauses](std::chrono::milliseconds) { pauses->fetch_add(1); };
  options.rename = [](const std::filesystem::path& from, const std::filesystem::path& to) {
    if (armed_file_fault == FaultKind::kFailedRename) return InjectedCode();
    return AtomicWriteOptions::RenameFile(from, to);
  };
  options.flush = [](int fd, const std::filesystem::path& path) {
    if (armed_file_fault == FaultKind::kFailedFlush) return InjectedCode();
    return AtomicWriteOptions::FlushFile(fd, path);
  };
  // Plain new, since std::make_shared cannot reach the private constructor.
  return std::shared_ptr<FaultDisk>(new FaultDisk(FileDisk(folder, std::move(options)), true, pauses));
}

void FaultDisk::Inject(DiskFault fault) {
  std::lock_guard lock(mu_);
  // Counting starts at 0 here, so calls made before the injection do not count towards nth.
  rules_.push_back({std::move(fault), 0});
}

// The totals from Injected() and RenamePauses() are kept.
void FaultDisk::Heal() {
  std::lock_guard lock(mu_);
  rules_.clear();
}

// Rules are tried in the order of injection, and the first that fires ends the search, so later
// rules do not count that call. With nth = 1 and then nth = 2 on the same record, the first write
// meets the first rule, the second write brings the second rule to 1, and the third write fails.
std::optional<DiskFault> FaultDisk::match(DiskOp op, std::string_view name) {
  std::lock_guard lock(mu_);
  for (Rule& rule : rules_) {
    if (rule.fault.op != op) continue;
    const auto& names = rule.fault.names;
    if (!names.empty() && std::find(names.begin(), names.end(), name) == names.end()) continue;
    ++rule.seen;
    if (rule.fault.nth == 0 || rule.fault.nth == rule.seen) {
      injected_.fetch_add(1);
      return rule.fault;
    }
  }
  return std::nullopt;
}

Status FaultDisk::injected() { return Fail(Error::New(std::string(kMessage))); }

Result<std::vector<std::string>> FaultDisk::List(std::string_view prefix) {
  if (match(DiskOp::kList, prefix)) return Fail(injected().error());
  return DiskWrapper::List(prefix);
}

Result<std::optional<Bytes>> FaultDisk::Read(std::string_view name) {
  if (match(DiskOp::kRead, name)) return Fail(injected().error());
  return DiskWrapper::Read(name);
}

Status FaultDisk::Remove(std::string_view name) {
  if (match(DiskOp::kRemove, name)) return injected();
  return DiskWrapper::Remove(name);
}

Status FaultDisk::Write(std::string_view name, ByteView data) {
  std::optional<DiskFault> fault = match(DiskOp::kWrite, name);
  if (!fault) return DiskWrapper::Write(name, data);
  switch (fault->kind) {
    case FaultKind::kShortWrite: {
      // By default 11 bytes are cut to 5; a keep of 100 for 10 bytes writes all 10, and the call
      // still fails.
      size_t keep = std::min(fault->keep == SIZE_MAX ? data.size() / 2 : fault->keep, data.size());
      (void)DiskWrapper::Write(name, data.first(keep));
      return injected();
    }
    case FaultKind::kFailedRename:
    case FaultKind::kFailedFlush:
      if (over_folder_) {
        // Armed only around this one call and reset after it, so later writes on this thread pass
        // through the hooks. The status returned is the one the file disk makes of the failing
        // hook.
        armed_file_fault = fault->kind;
        Status s = DiskWrapper::Write(name, data);
        armed_file_fault = FaultKind::kError;
        return s;
      }
      return injected();
    case FaultKind::kError:
      break;
  }
  return injected();
}

}  // namespace zelvo::store::testkit
