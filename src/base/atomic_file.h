// Writing a file whole: the bytes go to the sibling "<name>.new", which is
// flushed to stable storage and renamed over the target; then the folder is
// flushed. A reader sees the old file or the new one, never a mix.
#pragma once

#include <filesystem>
#include <functional>
#include <system_error>

#include "base/bytes.h"
#include "base/error.h"

namespace zelvo {

struct AtomicWriteOptions {
  // How many times the rename is tried before the write fails (at least 1).
  int rename_attempts = 1;
  // Moves the sibling over the target; tests replace it to make it fail.
  std::function<std::error_code(const std::filesystem::path& from,
                                const std::filesystem::path& to)>
      rename = RenameFile;

  static std::error_code RenameFile(const std::filesystem::path& from,
                                    const std::filesystem::path& to);
};

// Replaces `target` with `data`. On failure the target is untouched and the
// sibling is removed; the error names the step that failed. The new file gets
// mode 0600: it may hold account data.
Status WriteFileAtomic(const std::filesystem::path& target, ByteView data,
                       const AtomicWriteOptions& options = {});

// Reads a whole file.
Result<Bytes> ReadFile(const std::filesystem::path& path);

}  // namespace zelvo
