// Update downloads: files served by name from one configured folder. A name
// is one plain file name in that folder: no separators, no "..", no leading
// dot, no symbolic link followed, nothing else reachable through it.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "relay/files.h"

namespace zelvo::relay {

// Whether `name` may name a download.
bool ValidDownloadName(std::string_view name);

// The regular file `name` in `folder`, open for reading, or null.
std::shared_ptr<const FileBody> OpenDownload(const std::filesystem::path& folder, std::string_view name);

}  // namespace zelvo::relay
