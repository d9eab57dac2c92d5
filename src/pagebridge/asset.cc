/*
 * Answers a page request from files held in memory. Asset first narrows the path by its form
 * alone, then picks a content type from the extension and a file set from the first segment, and
 * only then looks the file up; "version.js" is the exception, since its body is composed here.
 * Each refusal goes through notFound, so a refused path and a missing file give the same answer.
 * Both kinds of answer take their headers from securityHeaders, which builds the policy from the
 * media host given with the request.
 */
#include "pagebridge/asset.h"

#include "base/media_address.h"
#include "pagebridge/embedded_files.h"

#include <array>
#include <vector>

namespace zelvo::pagebridge {

namespace {

constexpr std::string_view kWebRoot = "/web/";

struct MimeType {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<MimeType, 9> kMimeTypes = {{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".woff2", "font/woff2"},
    {".mp3", "audio/mpeg"},
    {".ogg", "audio/ogg"},
    {".json", "application/json"},
}};

// The browser build's engine worker and its storage pages: the desktop never
// serves them, even where the application set holds them.
constexpr std::array<std::string_view, 4> kRefusedNames = {"worker.js", "idb.js", "vault.js",
                                                           "wasm_exec.js"};

bool isAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool isNameChar(char c) { return isAlnum(c) || c == '_' || c == '-'; }

bool isExtensionChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// "/web/", directory segments of [A-Za-z0-9_-]+ each ended by "/", and a last
// segment of the same characters, one dot and a lower-case extension.
bool matchesPathPattern(std::string_view path) {
  if (!path.starts_with(kWebRoot)) return false;
  std::string_view rest = path.substr(kWebRoot.size());
  size_t slash;
  // Takes off one directory per turn until only the file name is left: "call/call.html" checks
  // "call" and leaves "call.html". An empty segment, as in "a//b.js", fails.
  while ((slash = rest.find('/')) != std::string_view::npos) {
    std::string_view dir = rest.substr(0, slash);
    if (dir.empty()) return false;
    for (char c : dir) {
      if (!isNameChar(c)) return false;
    }
    rest.remove_prefix(slash + 1);
  }
  // The first dot splits the name, and an extension cannot hold another one, so "app.js" matches
  // while "app.min.js", "app." and ".js" do not.
  size_t dot = rest.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == rest.size()) return false;
  for (char c : rest.substr(0, dot)) {
    if (!isNameChar(c)) return false;
  }
  for (char c : rest.substr(dot + 1)) {
    if (!isExtensionChar(c)) return false;
  }
  return true;
}

// 1 to 32 letters, digits, dots, plus and minus signs.
bool validVersion(std::string_view v) {
  if (v.empty() || v.size() > 32) return false;
  for (char c : v) {
    if (!isAlnum(c) && c != '.' && c != '+' && c != '-') return false;
  }
  return true;
}

// The lexically clean form of a slash-separated path: no empty, "." or ".."
// segments and no trailing slash ("/" stays "/"; "" becomes ".").
std::string cleanPath(std::string_view path) {
  bool rooted = path.starts_with('/');
  std::vector<std::string_view> kept;
  size_t leading_up = 0;  // ".." segments an unrooted path cannot drop
  size_t start = 0;
  // The bound includes path.size() so that an empty path or the empty piece after a trailing slash
  // still makes one turn; start then moves past the end and the loop stops. For example
  // "../a/./b/" counts one leading "..", keeps "a" and "b", and gives "../a/b".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(start, end - start);
    if (seg == "..") {
      // A ".." cancels the last kept segment. With none left it is dropped at the root, so "/../a"
      // becomes "/a", but counted for an unrooted path.
      if (!kept.empty()) {
        kept.pop_back();
      } else if (!rooted) {
        ++leading_up;
      }
    } else if (!seg.empty() && seg != ".") {
      kept.push_back(seg);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < leading_up; ++i) out += i == 0 ? ".." : "/..";
  for (std::string_view seg : kept) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += seg;
  }
  return out.empty() ? "." : out;
}

std::optional<std::string_view> mimeType(std::string_view rel) {
  size_t dot = rel.rfind('.');
  size_t slash = rel.rfind('/');
  // A dot before the last slash belongs to a directory name and gives no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::nullopt;
  std::string_view ext = rel.substr(dot);
  for (const MimeType& m : kMimeTypes) {
    if (m.extension == ext) return m.type;
  }
  return std::nullopt;
}

std::map<std::string, std::string> securityHeaders(std::string_view media_host) {
  std::string csp =
      "default-src 'self'; script-src 'self'; worker-src 'self'; style-src 'self'; "
      "img-src 'self' data: blob:; media-src 'self' blob: mediastream:; connect-src 'self'";
  // Only an authority of the media address's own form goes into the header:
  // anything else could add sources or whole directives to the policy.
  if (IsMediaAuthority(media_host)) csp += " " + MediaAddress{std::string(media_host)}.SfuURL();
  csp += "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'self'";
  return {
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"},
      {"Referrer-Policy", "no-referrer"},
      {"Permissions-Policy", "camera=(self), microphone=(self), geolocation=()"},
      {"Content-Security-Policy", std::move(csp)},
  };
}

AssetAnswer notFound(std::string_view media_host) {
  return {404, "text/plain; charset=utf-8", "not found", securityHeaders(media_host)};
}

}  // namespace

FileSet::FileSet(std::span<const EmbeddedFile> files) {
  // When a path occurs twice, the later file wins. Keys and values are both views into the
  // caller's data.
  for (const EmbeddedFile& f : files) files_.insert_or_assign(f.name, f.bytes);
}

std::optional<std::string_view> FileSet::Find(std::string_view path) const {
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

const AssetSets& EmbeddedAssets() {
  static const AssetSets sets{FileSet(AppFiles()), FileSet(CallFiles())};
  return sets;
}

AssetAnswer Asset(const AssetSets& sets, std::string_view path, std::string_view media_host,
                  std::string_view version) {
  // Only the bare root is mapped to a page; another path ending in a slash is refused below.
  if (path == kWebRoot) path = "/web/index.html";
  // Percent escapes are refused, not decoded, so the checks below see the same characters as the
  // lookup.
  if (path.find_first_of("\\%") != std::string_view::npos || path.find("//") != std::string_view::npos) {
    return notFound(media_host);
  }
  // The path is compared with its clean form, never replaced by it: "/web/a/../b.js" is refused,
  // not served as "/web/b.js".
  if (cleanPath(path) != path || !matchesPathPattern(path)) return notFound(media_host);

  std::string_view rel = path.substr(kWebRoot.size());
  std::optional<std::string_view> type = mimeType(rel);
  if (!type) return notFound(media_host);

  // Without a slash this is the whole file name, so "call.js" goes to the application set and
  // "call/call.html" to the call set.
  std::string_view first = rel.substr(0, rel.find('/'));
  if (first == "test") return notFound(media_host);
  const FileSet& set = (first == "call" || first == "scan" || first == "gcall") ? sets.call : sets.app;
  // The whole relative path is compared, so these names are refused only directly under "/web/".
  for (std::string_view refused : kRefusedNames) {
    if (rel == refused) return notFound(media_host);
  }

  std::string body;
  if (rel == "version.js") {
    body = "export const VERSION = '";
    // The version lands inside a quoted script string; validVersion admits neither quotes nor
    // backslashes, so it cannot end the string early.
    body += validVersion(version) ? version : "0";
    body += "';\n";
  } else {
    std::optional<std::string_view> bytes = set.Find(rel);
    if (!bytes) return notFound(media_host);
    body = *bytes;
  }
  return {200, std::string(*type), std::move(body), securityHeaders(media_host)};
}

AssetAnswer Asset(std::string_view path, std::string_view media_host, std::string_view version) {
  return Asset(EmbeddedAssets(), path, media_host, version);
}

}  // namespace zelvo::pagebridge
