// Destroying one key file so that its bytes do not outlive it on the disk.
#pragma once

#include <filesystem>
#include <optional>

#include "base/bytes.h"

#include "base/error.h"

namespace zelvo::desktop::keys {

// A missing file is success. A symbolic link is removed without following
// it (its target stays as it was). A regular file that is not empty is
// overwritten in place with random bytes, 1 MiB at a time, flushed and
// closed; then it is removed (a file gone by then is success). Errors name
// the step and the path.
Status ShredFile(const std::filesystem::path& path);

// The whole contents of `path`, or nothing when it does not exist; other
// failures are errors.
Result<std::optional<Bytes>> ReadKeyFile(const std::filesystem::path& path);

}  // namespace zelvo::desktop::keys
