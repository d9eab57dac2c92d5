/*
 * Replaces the program file by renames and keeps no state in memory: which of "zelvo" and
 * "zelvo.old" exist tells how far a swap got. Apply sets the old file aside and moves the new one
 * in, Relaunch starts it, and Revert undoes the move. On a later start Recover mends a swap cut
 * off halfway, and FinishUpdate deletes the file set aside.
 */
#include "desktop/linux/program_swap.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace zelvo::desktop {
namespace {

namespace fs = std::filesystem;

std::error_code doRename(const SwapOptions& o, const fs::path& from, const fs::path& to) {
  if (o.rename) return o.rename(from, to);
  if (::rename(from.c_str(), to.c_str()) != 0) return std::error_code(errno, std::generic_category());
  return {};
}

void pause(const SwapOptions& o, std::chrono::milliseconds d) {
  if (o.sleep) {
    o.sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

// lstat does not follow links, so a dangling symlink counts as present; any lstat error reads as
// absent.
bool present(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

Status renameRetry(const fs::path& from, const fs::path& to, const SwapOptions& o) {
  std::error_code last;
  // A count of 0 still gives one try. The pause falls only between tries: the defaults make 150
  // tries with 149 pauses of 20 ms, 2.98 s of waiting.
  for (int i = 0; i < std::max(1, o.renameAttempts); ++i) {
    last = doRename(o, from, to);
    if (!last) return {};
    if (i + 1 < o.renameAttempts) pause(o, o.renamePause);
  }
  return Fail(Error::New("rename " + from.string() + " " + to.string() + ": " + last.message()));
}

Status Apply(const fs::path& root, const fs::path& newFile, const SwapOptions& o) {
  struct stat st {};
  // Checked before anything moves, so a missing new file leaves "zelvo" in place.
  if (::stat(newFile.c_str(), &st) != 0) {
    return Fail(Error::New("update: " + newFile.string() + ": " + std::error_code(errno, std::generic_category()).message()));
  }
  const fs::path current = root / "zelvo", old = root / "zelvo.old";
  if (Status s = renameRetry(current, old, o); !s) return s;
  if (Status s = renameRetry(newFile, current, o); !s) {
    // After the first rename there is no "zelvo"; success here restores it, yet the caller still
    // gets the second rename's error.
    if (Status back = renameRetry(old, current, o); !back) return Fail(Join({s.error(), back.error()}));
    return s;
  }
  return {};
}

Status Revert(const fs::path& root, const SwapOptions& o) {
  if (!present(root / "zelvo.old")) return {};
  return renameRetry(root / "zelvo.old", root / "zelvo", o);
}

bool Recover(const fs::path& root, const SwapOptions& o) {
  // An existing "zelvo" is left alone even beside a "zelvo.old", since the second rename may have
  // finished.
  if (present(root / "zelvo") || !present(root / "zelvo.old")) return true;
  return renameRetry(root / "zelvo.old", root / "zelvo", o).has_value();
}

Status Relaunch(const fs::path& root, const std::vector<std::string>& args) {
  const std::string program = (root / "zelvo").string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: the new version outlives this process and its terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // posix_spawn returns the error number itself rather than setting errno.
  int rc = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Fail(Error::New("start " + program + ": " + std::error_code(rc, std::generic_category()).message()));
  return {};
}

Status FinishUpdate(const fs::path& root, const SwapOptions& o) {
  const fs::path old = root / "zelvo.old";
  std::error_code last;
  for (int i = 0; i < std::max(1, o.finishAttempts); ++i) {
    if (o.remove) {
      last = o.remove(old);
    } else {
      last = ::unlink(old.c_str()) == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
    }
    if (!last || last == std::errc::no_such_file_or_directory) return {};
    if (i + 1 < o.finishAttempts) pause(o, o.finishPause);
  }
  return Fail(Error::New("remove " + old.string() + ": " + last.message()));
}

}  // namespace zelvo::desktop
