// Writing, reading and deleting whole files: the one way every file of the
// program is written.
//
// A write goes to a sibling "<name>.tmp" created with mode 0600 (it may hold
// account data), which is flushed to stable storage and closed, then renamed
// over the target; the folder is flushed afterwards so that the new name, and
// not the old file, is what comes back after a power cut. A reader sees the
// old file or the new one, never a mix. A deletion flushes the folder too.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "base/bytes.h"
#include "base/error.h"

namespace zelvo {

// Flushes a folder's entries (names created, renamed or deleted in it) to
// stable storage. A file system that cannot flush folders at all is taken as
// done; any other failure is returned.
Status FlushFolder(const std::filesystem::path& folder);

struct AtomicWriteOptions {
  using RenameFn = std::function<std::error_code(const std::filesystem::path& from,
                                                 const std::filesystem::path& to)>;
  using FlushFn = std::function<std::error_code(int fd, const std::filesystem::path& path)>;
  using PauseFn = std::function<void(std::chrono::milliseconds)>;
  using FlushFolderFn = std::function<Status(const std::filesystem::path& folder)>;

  // Appended to the target's name to make the sibling. Another suffix only
  // where a file's own rules name one.
  std::string sibling_suffix = ".tmp";
  // How many times the rename is tried, whatever its error (at least 1), and
  // the pause between two attempts: another program (a virus scanner, a
  // backup tool) may hold the target for a moment.
  int rename_attempts = 50;
  std::chrono::milliseconds rename_pause{10};

  // Moves the sibling over the target; tests replace it to make it fail.
  RenameFn rename = RenameFile;
  // Flushes the sibling's open descriptor to stable storage; tests replace it
  // to make it fail.
  FlushFn flush = FlushFile;
  // Waits between two rename attempts; tests replace it so they never sleep.
  PauseFn pause = SleepFor;
  // Flushes the folder after the rename (and after a deletion); tests
  // replace it to see that it happens, and when.
  FlushFolderFn flush_folder = FlushFolder;

  static std::error_code RenameFile(const std::filesystem::path& from,
                                    const std::filesystem::path& to);
  static std::error_code FlushFile(int fd, const std::filesystem::path& path);
  static void SleepFor(std::chrono::milliseconds pause);
};

// The error of a write whose new file is in place but whose folder flush
// failed: the target reads as the new file now, and a power cut may still
// bring the old one back. A caller that would undo something the new file
// names must not (the file names it), nor destroy what the old file needs.
const Error& ErrWrittenNotFlushed();

// Replaces `target` with `data`. On a failure up to the rename the target is
// untouched and the sibling is removed (as far as it can be); the error
// names the step that failed ("create", "write", "flush", "close", "rename")
// and the path. A failure flushing the folder after the rename is the
// "flush folder" error joined with ErrWrittenNotFlushed(): the target holds
// `data` then. Safe for concurrent use on different targets; two writes of
// one target at once share a sibling and must be serialised by the caller.
Status WriteFileAtomic(const std::filesystem::path& target, ByteView data,
                       const AtomicWriteOptions& options = {});

// Reads a whole file.
Result<Bytes> ReadFile(const std::filesystem::path& path);

// Reads a whole file; a file that does not exist gives no value and no error.
Result<std::optional<Bytes>> ReadFileIfPresent(const std::filesystem::path& path);

// Deletes a file and flushes its folder (options.flush_folder) so the
// deletion survives a power cut. A file that does not exist is no error (and
// nothing is flushed).
Status RemoveFile(const std::filesystem::path& path, const AtomicWriteOptions& options = {});

}  // namespace zelvo
