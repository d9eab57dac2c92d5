// Installing the program per user, without a separate installer: the first
// start of a downloaded program file copies it into the data root as
// "zelvo" and writes the application entry; every start of the installed
// copy rewrites the entry. Uninstalling removes the entries; the data root
// itself goes through Plan and RemovePlan (a running program file can be
// removed on Linux, so nothing waits for the process to end).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.h"

namespace zelvo::desktop {

struct CopyOptions {
  using RenameFn = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
  // The rename of "<target>.new" over the target is tried this often, with
  // this pause after each failure; tests replace the rename and the pause.
  int attempts = 51;
  std::chrono::milliseconds pause{20};
  RenameFn rename;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Copies `from` to `to` through "<to>.new" (mode 0700, flushed), renamed
// over `to`; after the last failed rename the ".new" file is removed and the
// rename's error returned.
Status copyFile(const std::filesystem::path& from, const std::filesystem::path& to, const CopyOptions& options = {});

// Installs `program` (version, build) into the data root: a program file
// that is not the installed one is copied over it, unless its build is
// older than the installed build and the installed file exists (then
// nothing is written); the application entry is (re)written. Returns the
// installed program's path.
Result<std::filesystem::path> Install(const std::filesystem::path& program, std::string_view version, int64_t build,
                                      const CopyOptions& options = {});

// Removes the autostart and application entries, each even when the other
// fails; the failures are joined.
Status Uninstall();

// Everything below `folder`, depth first, each folder's entries before the
// folder itself; empty unless `folder` is an absolute path that is not "/",
// names a folder (not a link) and either holds a file "zelvo" or is itself
// named "Zelvo" (in any case). Links are listed, never followed.
std::vector<std::filesystem::path> Plan(const std::filesystem::path& folder);
// Removes each path in order; paths already gone count as removed; the
// other failures are joined.
Status RemovePlan(const std::vector<std::filesystem::path>& plan);
// RemovePlan(Plan(folder)), then the folder itself; "wrong folder" when
// Plan would refuse it.
Status removeProgram(const std::filesystem::path& folder);

}  // namespace zelvo::desktop
