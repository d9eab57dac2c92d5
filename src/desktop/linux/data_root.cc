/*
 * Turns environment variables into the folders and names the program uses. ZELVO_ROOT is read anew
 * on each call rather than cached, so changing it in mid-run would move later results. A non-empty
 * value overrides the XDG lookup, which itself falls back to folders under HOME.
 */
#include "desktop/linux/data_root.h"

#include <cstdio>
#include <cstdlib>

namespace zelvo::desktop {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::filesystem::path home() {
  std::string h = env("HOME");
  return h.empty() ? std::filesystem::path("/") : std::filesystem::path(h);
}

// An XDG base folder: the variable when it names an absolute path, else the
// fallback under the home folder.
std::filesystem::path xdg(const char* name, const char* fallback) {
  std::string v = env(name);
  if (!v.empty() && v[0] == '/') return v;
  return home() / fallback;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  // Purely lexical, so symlinks are not followed. lexically_normal keeps a final slash, which the
  // loop strips: "/tmp/a/../b//" becomes "/tmp/b/", then "/tmp/b".
  std::string s = std::filesystem::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

uint32_t Fnv1a32(std::string_view bytes) {
  uint32_t h = 2166136261u;
  // Unsigned, since a negative char would sign-extend and flip the upper bits of h too.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

bool TestMode() { return !env("ZELVO_ROOT").empty(); }

std::string rootTag() {
  std::string root = env("ZELVO_ROOT");
  if (root.empty()) return "";
  // Eight digits and the NUL; %08x pads, so the tag has a fixed length.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", Fnv1a32(CleanPath(root)));
  return std::string("Test") + hex;
}

std::filesystem::path Root() {
  std::string root = env("ZELVO_ROOT");
  if (!root.empty()) return root;
  return xdg("XDG_DATA_HOME", ".local/share") / "Zelvo";
}

std::filesystem::path Installed() { return Root() / "zelvo"; }

std::string AppId() { return TestMode() ? std::string(kAppId) + ".test" : std::string(kAppId); }

std::filesystem::path ApplicationsDir() {
  if (TestMode()) return Root() / "xdg" / "applications";
  return xdg("XDG_DATA_HOME", ".local/share") / "applications";
}

std::filesystem::path AutostartDir() {
  if (TestMode()) return Root() / "xdg" / "autostart";
  return xdg("XDG_CONFIG_HOME", ".config") / "autostart";
}

}  // namespace zelvo::desktop
