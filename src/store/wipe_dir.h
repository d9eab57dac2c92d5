// Destroying an account's store files when the account is wiped.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace zelvo::store {

// Removes the marker "hold-old.flag" of an account move from the folder, then
// overwrites in place with random bytes and deletes every store file of it
// ("key.wrapped" and the entries that are not folders and end in ".bin" or
// ".bin.tmp"), in the order the folder lists them. Other entries stay; the
// caller removes the folder afterwards. A missing folder is no error and
// nothing is done. A failure to read the folder or to delete the marker is
// returned before anything is wiped; a failure to delete a file (other than
// its being gone) stops the wipe, is returned, and the later files stay.
Status WipeDir(const std::filesystem::path& folder);

// Deletes the folder's "hold-old.flag"; a missing file is no error.
Status ClearHoldOld(const std::filesystem::path& folder);

}  // namespace zelvo::store
