// Destroying a store file: its bytes are overwritten in place, then it is
// deleted. Internal to the store's disks.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace zelvo::store {

// Overwrites the file with random bytes of its size, in place (without
// truncating, which would free the old blocks and write the random bytes
// elsewhere), flushes it, and deletes it with a folder flush. A symbolic link
// is deleted, never followed. The overwrite is best effort; a missing file is
// no error; any other failure to delete is returned.
Status ScrubFile(const std::filesystem::path& path);

}  // namespace zelvo::store
