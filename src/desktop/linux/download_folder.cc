/*
 * Runs the `xdg-user-dir` program directly, waits for it and turns its one line of output into a
 * path, with every failure ending in the same empty result.
 */
#include "desktop/linux/download_folder.h"

#include <glib.h>

#include <string>

namespace zelvo::desktop {

std::optional<std::filesystem::path> DownloadFolder() {
  char* argv[] = {const_cast<char*>("xdg-user-dir"), const_cast<char*>("DOWNLOAD"), nullptr};
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, argv, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, &out, nullptr, &status, nullptr)) {
    return std::nullopt;
  }
  std::string text = out != nullptr ? out : "";
  g_free(out);
  // A successful spawn only means the program was started; its exit code has to be checked
  // separately before the text counts.
  if (!g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::filesystem::path folder(text);
  // Empty output would make an empty path, and a relative one would depend on the current
  // directory.
  if (text.empty() || !folder.is_absolute()) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

}  // namespace zelvo::desktop
