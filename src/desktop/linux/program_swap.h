// Swapping the installed program file for a new one, and back. The running
// "zelvo" in the data root is renamed to "zelvo.old", the new file takes its
// name, and the new version is started in a session of its own; a new
// version that cannot start gets the old file back.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.h"

namespace zelvo::desktop {

struct SwapOptions {
  using RenameFn = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
  // renameRetry: this many tries, this pause after each failure (about 3 s).
  int renameAttempts = 150;
  std::chrono::milliseconds renamePause{20};
  // FinishUpdate: this many tries, this pause after each failure.
  int finishAttempts = 10;
  std::chrono::milliseconds finishPause{300};
  // Tests replace the rename, the removal and the pause.
  RenameFn rename;
  std::function<std::error_code(const std::filesystem::path&)> remove;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Renames `from` to `to`, retrying; the last error.
Status renameRetry(const std::filesystem::path& from, const std::filesystem::path& to, const SwapOptions& o = {});
// Moves "zelvo" aside to "zelvo.old" and `newFile` into its place; when the
// second rename fails the old file is put back (both errors when that fails
// too).
Status Apply(const std::filesystem::path& root, const std::filesystem::path& newFile, const SwapOptions& o = {});
// Puts "zelvo.old" back as "zelvo"; nothing when there is no "zelvo.old".
Status Revert(const std::filesystem::path& root, const SwapOptions& o = {});
// At start: a swap cut off between its renames ("zelvo" missing,
// "zelvo.old" present) is undone. True when nothing needed mending or the
// mending worked.
bool Recover(const std::filesystem::path& root, const SwapOptions& o = {});
// Starts "<root>/zelvo" with `args` in a new session, not waited for.
Status Relaunch(const std::filesystem::path& root, const std::vector<std::string>& args);
// The first start of a new version removes "zelvo.old"; a missing file is
// success; other failures are retried.
Status FinishUpdate(const std::filesystem::path& root, const SwapOptions& o = {});

}  // namespace zelvo::desktop
