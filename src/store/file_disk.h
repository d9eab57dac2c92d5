// A disk over one folder of files: the record "key.wrapped" is the file of
// that name, every other record the file "<name>.bin". Writes go through the
// program's one atomic file write (base/atomic_file.h), so a record is always
// either its old or its new value; removals overwrite the file with random
// bytes before deleting it.
#pragma once

#include <filesystem>
#include <memory>

#include "base/atomic_file.h"
#include "store/disk.h"

namespace zelvo::store {

// The disk over `folder`; the folder must exist for writes to succeed.
// `options` change how files are written (tests make renames and flushes fail
// and pauses return at once).
//
// Safe for concurrent use. Calls for different records run side by side;
// calls for one record, from any FileDisk over the same folder in this
// process, wait for each other: two writes share the record's ".tmp" sibling,
// and a read must not see a removal's overwriting.
//
// Read: a missing file is no record and no error; any other failure is the
// error. List: the names of the "<prefix>*.bin" files without ".bin"; a
// missing folder lists nothing, any other failure to read the folder is the
// error. Remove: a missing file is no error. A name holding "/" or a NUL, or
// an empty one, is refused with ErrBadFileName: it would name a file outside
// the folder or no file at all.
std::shared_ptr<Disk> FileDisk(std::filesystem::path folder, AtomicWriteOptions options = {});

}  // namespace zelvo::store
