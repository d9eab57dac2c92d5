// Serving the embedded pages: turns the path of one request to the web
// view's virtual host into one complete answer (status, content type, body,
// headers). Touches no disk and no network; a pure function of its inputs
// and of the file sets, safe to call from any thread.
//
// The web application travels inside the program as two read-only file
// sets, generated into the build from web/: the call pages ("call/",
// "gcall/", "scan/") and everything else.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/embedded_file.h"

namespace zelvo::pagebridge {

// One read-only set of files addressed by their relative path ("app.js",
// "call/call.html"). Holds views: the bytes must outlive the set.
class FileSet {
 public:
  FileSet() = default;
  explicit FileSet(std::span<const EmbeddedFile> files);

  // The bytes of `path`, or nothing when the set lacks it.
  std::optional<std::string_view> Find(std::string_view path) const;

 private:
  std::map<std::string_view, std::string_view, std::less<>> files_;
};

struct AssetSets {
  FileSet app;   // the shell, kit, screens, tables, fonts and pictures
  FileSet call;  // the call pages: "call/", "gcall/" and "scan/"
};

// The two sets built into the program.
const AssetSets& EmbeddedAssets();

struct AssetAnswer {
  int status = 0;
  std::string content_type;
  std::string body;
  // The five security headers, by name (ordered: the web view sends them
  // in ascending order).
  std::map<std::string, std::string> headers;
};

// The answer for `path` (the escaped path of the request, percent escapes
// as they stand, without query or fragment). `media_host` is the media
// server's authority (host or host:port, as MediaAddressOf gives it from the
// relay base), named in the content security policy as the only other place
// pages may connect to (its "/sfu" WebSocket); a value of another form
// leaves that source out, so no group call can connect; `version` goes into the generated
// "version.js" ("0" when it is not 1 to 32 of [0-9A-Za-z.+-]).
//
// Never fails: every refused, unknown or missing path gets the same 404
// answer ("not found", text/plain), and every answer carries the headers.
AssetAnswer Asset(const AssetSets& sets, std::string_view path, std::string_view media_host,
                  std::string_view version);

// Asset over the embedded sets.
AssetAnswer Asset(std::string_view path, std::string_view media_host, std::string_view version);

}  // namespace zelvo::pagebridge
