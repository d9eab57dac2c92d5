// The program's own page files, embedded from web/ at build time
// (cmake/embed_files.cmake). Most callers reach them through
// EmbeddedAssets (asset.h); a host that adds files of its own starts here.
#pragma once

#include <span>

#include "base/embedded_file.h"

namespace zelvo::pagebridge {

// The application: every servable file under web/ but the call pages and the
// translation catalogue ("app.js", "i18n/ru.json").
std::span<const EmbeddedFile> AppFiles();
// The call pages: the files under "call/", "gcall/" and "scan/".
std::span<const EmbeddedFile> CallFiles();

}  // namespace zelvo::pagebridge
