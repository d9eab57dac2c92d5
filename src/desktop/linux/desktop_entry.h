// The program's desktop entries (freedesktop.org Desktop Entry files): the
// application entry, which the desktop's menus list and which carries the
// installed version, build and an uninstall action, and the autostart entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelvo::desktop {

// One argument of an Exec= line, quoted and escaped: inside double quotes
// '"', '`', '$' and '\' get a backslash, then the value's own escaping
// doubles every backslash, and '%' is doubled so no field code is seen.
// Fails for text that no entry can carry safely (control characters,
// invalid UTF-8).
Result<std::string> ExecArg(std::string_view arg);

// "<ApplicationsDir>/<AppId>.desktop" and "<AutostartDir>/<AppId>.desktop".
std::filesystem::path ApplicationEntry();
std::filesystem::path AutostartEntry();

// Writes the application entry for the installed program.
Status writeEntries(const std::filesystem::path& installed, std::string_view version, int64_t build);
// The build recorded in the application entry; 0 when there is none.
int64_t InstalledBuild();
// Writes or removes the autostart entry (starting the installed program
// with --tray). Removing an entry that is not there is success.
Status SetAutostart(bool on);

}  // namespace zelvo::desktop
