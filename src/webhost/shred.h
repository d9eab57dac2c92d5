// Destroying files and folders of the record folder so that their bytes do
// not stay readable on the disk, and moving folders as the record folder's
// replacement needs. Nothing here follows a symbolic link: a link is removed
// itself, never what it points to, so a link planted in the data root cannot
// make a wipe destroy a file elsewhere.
//
// Safe for concurrent use on different paths.
#pragma once

#include <filesystem>

#include "base/atomic_file.h"
#include "base/error.h"

namespace zelvo::webhost {

// Overwrites a regular file with random bytes in blocks of 1 MiB up to its
// size (stopping at the first failed write), flushes it and removes it. An
// empty file is removed without a write; a link or another kind of entry is
// only removed; a file that does not open for writing is removed unwritten.
// A missing entry is no error; a failure to read its metadata or to remove
// it is returned.
Status Shred(const std::filesystem::path& path);

// Shreds every entry of the tree that is not a folder (going on after a
// failure), then removes the tree. A missing folder is no error. Errors of
// every step are joined.
Status shredTree(const std::filesystem::path& folder);

// Removes a record folder: first the store files at its top ("key.wrapped",
// names ending in ".bin" or ".bin.tmp") are overwritten and removed and a
// "hold-old.flag" is removed, then the folder with whatever is left. A
// missing folder is no error. Errors of every step are joined.
Status wipeTree(const std::filesystem::path& folder);

// Renames a folder, tried `options.rename_attempts` times `options.rename_pause`
// apart through `options.rename` and `options.pause` (another program may
// hold it for a moment), then flushes the parent folder so the move survives
// a power cut. The last rename error is returned.
Status renameDir(const std::filesystem::path& from, const std::filesystem::path& to,
                 const AtomicWriteOptions& options = {});

}  // namespace zelvo::webhost
