/*
 * Puts a program file in its installed place and takes a program folder away again. Install
 * decides whether a copy is needed, lets copyFile replace the installed file through a temporary
 * neighbour and a rename, and writes the entries last, so they are not written after a failed
 * copy. For removal, plannable judges the folder, walkPlan lists its contents with children before
 * parents, and RemovePlan deletes in that order. A plan is a snapshot: a file added after it was
 * made keeps its folder from being removed.
 */
#include "desktop/linux/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <thread>

#include "base/atomic_file.h"
#include "desktop/linux/data_root.h"
#include "desktop/linux/desktop_entry.h"

namespace zelvo::desktop {
namespace {

namespace fs = std::filesystem;

// The error number is a parameter because errno may change before the message is built; writeNew,
// for one, closes the file in between.
Error sysError(const fs::path& p, std::string_view what, int err) {
  return Error::New("install: " + std::string(what) + " " + p.string() + ": " +
                    std::error_code(err, std::generic_category()).message());
}

bool samePath(const fs::path& a, const fs::path& b) {
  return CleanPath(fs::absolute(a).string()) == CleanPath(fs::absolute(b).string());
}

// The mode given to open counts only for a file it creates and is cut by the umask, so fchmod sets
// 0700 on a leftover file too. O_TRUNC drops such a leftover's content, and O_NOFOLLOW makes the
// open fail when the name is a symbolic link.
Status writeNew(const fs::path& tmp, const Bytes& data) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return Fail(sysError(tmp, "create", errno));
  ::fchmod(fd, 0700);
  size_t done = 0;
  // One write may take only part of the data: if 4096 of 10000 bytes go out, the next round starts
  // at offset 4096 with 5904 left. An interrupted call is repeated and moves nothing forward.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      return Fail(sysError(tmp, "write", err));
    }
    done += static_cast<size_t>(n);
  }
  // The data must be on the disk before copyFile renames the file; otherwise a crash could leave
  // the installed name on an incomplete program.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return Fail(sysError(tmp, "flush", err));
  }
  if (::close(fd) != 0) return Fail(sysError(tmp, "close", errno));
  return {};
}

bool namedZelvo(const fs::path& p) {
  std::string name = p.filename().string();
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name == "zelvo";
}

// For a folder r holding only a/x, the result is r/a/x and then r/a; r itself is left to the
// caller. A folder that cannot be read adds nothing below it and reports no error here, but it is
// still listed by its parent, so RemovePlan fails on it if it is not empty.
void walkPlan(const fs::path& folder, std::vector<fs::path>& out) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::error_code sec;
    // is_directory follows links, so the link test is what keeps the walk from listing files
    // outside the folder.
    if (it->is_directory(sec) && !it->is_symlink(sec)) walkPlan(p, out);
    out.push_back(p);
  }
}

}  // namespace

Status copyFile(const fs::path& from, const fs::path& to, const CopyOptions& options) {
  Result<Bytes> data = ReadFile(from);
  if (!data) return Fail(data.error());
  fs::path tmp = to;
  tmp += ".new";
  if (Status s = writeNew(tmp, *data); !s) {
    ::unlink(tmp.c_str());
    return s;
  }
  std::error_code last;
  // At least one rename is tried, even with attempts at 0 or below. There is no pause after the
  // last failure: the default 51 attempts make 50 pauses of 20 ms, about one second in all.
  for (int i = 0; i < std::max(1, options.attempts); ++i) {
    last = options.rename ? options.rename(tmp, to) : AtomicWriteOptions::RenameFile(tmp, to);
    if (!last) {
      (void)FlushFolder(to.parent_path());
      return {};
    }
    if (i + 1 < options.attempts) {
      if (options.sleep) {
        options.sleep(options.pause);
      } else {
        std::this_thread::sleep_for(options.pause);
      }
    }
  }
  ::unlink(tmp.c_str());
  return Fail(Error::New("install: rename " + tmp.string() + ": " + last.message()));
}

Result<fs::path> Install(const fs::path& program, std::string_view version, int64_t build, const CopyOptions& options) {
  fs::path installed = Installed();
  if (!samePath(program, installed)) {
    std::error_code ec;
    // An older build leaves here before the entries are touched, so they keep describing the newer
    // program. With build 8 installed, build 7 stops here while another file of build 8 is copied
    // over. If the installed file is missing, even an older build is copied.
    if (build < InstalledBuild() && fs::is_regular_file(installed, ec)) return installed;
    fs::create_directories(installed.parent_path(), ec);
    if (ec) return Fail(Error::New("install: " + installed.parent_path().string() + ": " + ec.message()));
    ::chmod(installed.parent_path().c_str(), 0700);
    if (Status s = copyFile(program, installed, options); !s) return Fail(s.error());
  }
  if (Status s = writeEntries(installed, version, build); !s) return Fail(s.error());
  return installed;
}

Status Uninstall() {
  std::vector<Error> errors;
  if (Status s = SetAutostart(false); !s) errors.push_back(s.error());
  std::error_code ec;
  // A missing entry sets no error, so uninstalling twice is not a failure.
  fs::remove(ApplicationEntry(), ec);
  if (ec) errors.push_back(Error::New("uninstall: " + ApplicationEntry().string() + ": " + ec.message()));
  if (errors.empty()) return {};
  return Fail(Join(std::move(errors)));
}

// The cleaned folder when it may be removed as a program folder.
static std::optional<fs::path> plannable(const fs::path& folder) {
  if (!folder.is_absolute()) return std::nullopt;
  fs::path clean = CleanPath(folder.string());
  // Only the root is its own parent.
  if (clean.parent_path() == clean) return std::nullopt;
  struct stat st {};
  if (::lstat(clean.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  struct stat program {};
  // lstat looks at the name itself, so a link or a folder called "zelvo" does not mark this as a
  // program folder.
  bool holdsProgram = ::lstat((clean / "zelvo").c_str(), &program) == 0 && S_ISREG(program.st_mode);
  if (!holdsProgram && !namedZelvo(clean)) return std::nullopt;
  return clean;
}

std::vector<fs::path> Plan(const fs::path& folder) {
  std::vector<fs::path> plan;
  if (std::optional<fs::path> clean = plannable(folder)) walkPlan(*clean, plan);
  return plan;
}

Status RemovePlan(const std::vector<fs::path>& plan) {
  std::vector<Error> errors;
  for (const fs::path& p : plan) {
    // The C remove takes both files and empty folders, which is why the order of the plan matters:
    // a folder can go only after its entries.
    if (::remove(p.c_str()) != 0 && errno != ENOENT) errors.push_back(sysError(p, "remove", errno));
  }
  if (errors.empty()) return {};
  return Fail(Join(std::move(errors)));
}

Status removeProgram(const fs::path& folder) {
  // The folder is judged once, before anything is deleted: its "zelvo" file may be the only thing
  // that qualifies it, and that file is part of the plan.
  std::optional<fs::path> clean = plannable(folder);
  if (!clean) return Fail(Error::New("wrong folder"));
  std::vector<fs::path> plan;
  walkPlan(*clean, plan);
  if (Status s = RemovePlan(plan); !s) return s;
  if (::rmdir(clean->c_str()) != 0 && errno != ENOENT) return Fail(sysError(*clean, "remove", errno));
  return {};
}

}  // namespace zelvo::desktop
