/*
 * Wipes an account's store files in three steps: list them, remove the move marker, then scrub
 * each listed file. Because the list is complete before the first deletion, a folder that cannot
 * be read leaves everything in place, and the deletions do not disturb the iteration.
 */
#include "store/wipe_dir.h"

#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "store/disk.h"
#include "store/scrub.h"

namespace zelvo::store {
namespace {

bool StoreFileName(const std::string& name) {
  return name == kWrappedKeyName || name.ends_with(".bin") || name.ends_with(".bin.tmp");
}

Result<std::vector<std::filesystem::path>> StoreFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // A missing folder counts as an empty one, so wiping again after the folder is gone succeeds.
  if (ec == std::errc::no_such_file_or_directory) return files;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // Not followed: a link named like a store file is deleted, not what it
    // points to.
    std::error_code kind_ec;
    bool folder_entry = it->is_directory(kind_ec) && !it->is_symlink(kind_ec);
    if (!folder_entry && StoreFileName(it->path().filename().string())) files.push_back(it->path());
  }
  // A failed increment also ends the loop, so only this check tells a broken listing from a
  // complete one.
  if (ec) return Fail(Error::New("list " + folder.string() + ": " + ec.message()));
  return files;
}

}  // namespace

Status ClearHoldOld(const std::filesystem::path& folder) { return RemoveFile(folder / "hold-old.flag"); }

Status WipeDir(const std::filesystem::path& folder) {
  Result<std::vector<std::filesystem::path>> files = StoreFiles(folder);
  if (!files) return Fail(files.error());
  if (Status s = ClearHoldOld(folder); !s) return s;
  for (const std::filesystem::path& file : *files) {
    if (Status s = ScrubFile(file); !s) return s;
  }
  return {};
}

}  // namespace zelvo::store
