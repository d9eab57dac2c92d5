// One file carried inside the program, as the build embeds it (see
// cmake/embed_files.cmake). The bytes live for the whole run.
#pragma once

#include <string_view>

namespace zelvo {

struct EmbeddedFile {
  std::string_view name;  // the path relative to its set's root: "i18n/ru.json"
  std::string_view bytes;
};

}  // namespace zelvo
