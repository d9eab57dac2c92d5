// The program's version and build number, as the pages, the install
// entries and the updater see them.
#pragma once

#include <cstdint>

namespace zelvo::desktop {

inline constexpr char kVersion[] = "0.8.12";
inline constexpr int64_t kBuild = 47;

}  // namespace zelvo::desktop
