// Where the program lives on Linux: the data root, the installed program
// file, and the test mode that ZELVO_ROOT switches on, in which every name
// the program leaves outside the process (lock file, wake socket, desktop
// entries) takes a test form, so a test instance never meets the installed
// program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelvo::desktop {

// The application identifier: desktop entries are named after it.
inline constexpr char kAppId[] = "app.zelvo.Zelvo";

// ZELVO_ROOT when set and not empty; else "Zelvo" in $XDG_DATA_HOME, or in
// ~/.local/share when that is unset.
std::filesystem::path Root();
// "zelvo" in the data root.
std::filesystem::path Installed();
// Whether ZELVO_ROOT is set (and not empty).
bool TestMode();
// "" outside test mode; else "Test" and the 8 lower-case hex digits of the
// 32-bit FNV-1a hash of the cleaned ZELVO_ROOT (case kept: on Linux two
// roots that differ in case are two folders).
std::string rootTag();
// The application identifier, with ".test" in test mode.
std::string AppId();
// The folders the desktop entries go to: $XDG_DATA_HOME/applications and
// $XDG_CONFIG_HOME/autostart, or both under "$ZELVO_ROOT/xdg/" in test mode.
std::filesystem::path ApplicationsDir();
std::filesystem::path AutostartDir();

// A path cleaned lexically: no "." or empty elements, ".." resolved where it
// can be, no trailing separator ("/" stays "/", "" becomes ".").
std::string CleanPath(std::string_view path);
// The FNV-1a 32-bit hash of `bytes`.
uint32_t Fnv1a32(std::string_view bytes);

}  // namespace zelvo::desktop
