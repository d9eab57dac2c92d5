// The user's download folder, the one place the pages may save files to:
// what `xdg-user-dir DOWNLOAD` names (the home folder when the user set
// none), when that is an existing folder.
#pragma once

#include <filesystem>
#include <optional>

namespace zelvo::desktop {

// Asks xdg-user-dir (no shell). Nothing when it fails, answers no absolute
// path, or a path that is not a folder.
std::optional<std::filesystem::path> DownloadFolder();

}  // namespace zelvo::desktop
