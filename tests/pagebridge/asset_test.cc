/*
 * Checks which page files Asset serves under /web/, and with what status, type, body and headers.
 * The tests pass in a small fixture of two file sets, except the last, which reads the embedded
 * files. The host argument ends up in the policy's connect-src, which one test ties to
 * MediaAddressOf, the parser of the relay base; the version argument ends up in a generated
 * script.
 */
#include "pagebridge/asset.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "base/media_address.h"

namespace zelvo::pagebridge {
namespace {

constexpr std::string_view kHost = "relay.example.org";

// A small application and call set holding the names the rules single out.
const AssetSets& fixtureSets() {
  // The arrays are static like the sets built from them, so they live as long as the reference
  // handed out. Names that the rules refuse, such as worker.js, a.b.js and zelvo.wasm, are present
  // here, so their 404 comes from a rule and not from a missing file.
  static const std::array<EmbeddedFile, 9> app = {{
      {"index.html", "<!doctype html>shell"},
      {"app.js", "export const app = 1;"},
      {"a.b.js", "two dots"},
      {"worker.js", "browser build worker"},
      {"idb.js", "browser build storage"},
      {"vault.js", "browser build vault"},
      {"version.js", "export const VERSION = 'stale';"},
      {"screens/home.js", "home screen"},
      {"zelvo.wasm", "wasm"},
  }};
  // Names keep their folder: /web/call/worker.js is looked up as call/worker.js. It must be served
  // although the application's worker.js is refused, so that rule cannot go by the last segment
  // alone.
  static const std::array<EmbeddedFile, 4> call = {{
      {"call/worker.js", "media worker"},
      {"scan/scan.html", "scan page"},
      {"gcall/gcall.js", "group call"},
      {"test/anything.js", "test file"},
  }};
  static const AssetSets sets{FileSet(app), FileSet(call)};
  return sets;
}

struct ServedCase {
  const char* name;
  std::string_view path;
  std::string_view body;
  std::string_view type;
};

TEST(AssetTest, ServesFilesFromTheirSet) {
  const ServedCase cases[] = {
      {"root is the shell", "/web/", "<!doctype html>shell", "text/html; charset=utf-8"},
      {"shell by name", "/web/index.html", "<!doctype html>shell", "text/html; charset=utf-8"},
      {"module", "/web/app.js", "export const app = 1;", "text/javascript; charset=utf-8"},
      {"screen from the application set", "/web/screens/home.js", "home screen", "text/javascript; charset=utf-8"},
      {"call page's media worker", "/web/call/worker.js", "media worker", "text/javascript; charset=utf-8"},
      {"scan page from the call set", "/web/scan/scan.html", "scan page", "text/html; charset=utf-8"},
      {"group call from the call set", "/web/gcall/gcall.js", "group call", "text/javascript; charset=utf-8"},
  };
  // No two fixture files have the same body, so a matching body proves which file was picked.
  for (const ServedCase& c : cases) {
    SCOPED_TRACE(c.name);
    AssetAnswer a = Asset(fixtureSets(), c.path, kHost, "1.0");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(a.content_type, c.type);
  }
}

TEST(AssetTest, RefusesWithTheNotFoundAnswer) {
  const std::string_view refused[] = {
      "/web",              // no trailing slash
      "/web/app",          // no extension
      "/web/a/../app.js",  // cleaning would change it
      "/web/./app.js",
      "/web//app.js",
      "/web/app.js/",
      "/web/%61pp.js",  // percent sign, although it names app.js
      "/web\\app.js",
      "/web/app.JS",   // upper-case extension
      "/web/a.b.js",   // two dots in the last segment
      "/web/worker.js",  // the browser build's own files
      "/web/idb.js",
      "/web/vault.js",
      "/web/wasm_exec.js",
      "/web/test/anything.js",  // the test folder, whatever it holds
      "/web/zelvo.wasm",        // extension not in the map
      "/web/missing.js",
      "/web/call/missing.html",
      "/web/screens/home.js/x.js",
      "/",
      "",
      "/other/app.js",
  };
  for (std::string_view path : refused) {
    SCOPED_TRACE(path);
    AssetAnswer a = Asset(fixtureSets(), path, kHost, "1.0");
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(a.body, "not found");
  }
}

TEST(AssetTest, GeneratesTheVersionModule) {
  struct Case {
    std::string_view version;
    std::string_view body;
  };
  // The version lands between single quotes in a script, where a quote of its own would end the
  // string and turn the rest into code. An unfit version is replaced whole, not trimmed: "0.8 12"
  // gives '0', not '0.8'.
  const Case cases[] = {
      {"0.8.12", "export const VERSION = '0.8.12';\n"},
      {"1.0.0-rc+7", "export const VERSION = '1.0.0-rc+7';\n"},
      {"0.8 12", "export const VERSION = '0';\n"},
      {"", "export const VERSION = '0';\n"},
      {"1'; alert(1); '", "export const VERSION = '0';\n"},
      {"a_b", "export const VERSION = '0';\n"},
      {"123456789012345678901234567890123", "export const VERSION = '0';\n"},  // 33 characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    AssetAnswer a = Asset(fixtureSets(), "/web/version.js", kHost, c.version);
    EXPECT_EQ(a.status, 200);
    // The fixture's own version.js says 'stale', so this also shows that the file in the set is
    // passed over.
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(a.content_type, "text/javascript; charset=utf-8");
  }
}

TEST(AssetTest, EveryAnswerCarriesTheSecurityHeaders) {
  // One path is served and the other is not found; both must carry the same headers.
  for (std::string_view path : {"/web/app.js", "/web/nothing.js"}) {
    SCOPED_TRACE(path);
    AssetAnswer a = Asset(fixtureSets(), path, "relay.zelvo.test", "1");
    const std::map<std::string, std::string> want = {
        {"Cache-Control", "no-store"},
        {"Content-Security-Policy",
         "default-src 'self'; script-src 'self'; worker-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
         "media-src 'self' blob: mediastream:; connect-src 'self' wss://relay.zelvo.test/sfu; object-src 'none'; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'self'"},
        {"Permissions-Policy", "camera=(self), microphone=(self), geolocation=()"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Content-Type-Options", "nosniff"},
    };
    // Whole maps are compared, so an added header fails here just as a missing one does.
    EXPECT_EQ(a.headers, want);
  }
}

// The "wss:" source of a policy, or "" when it names none.
std::string wssSource(const AssetAnswer& a) {
  const std::string& csp = a.headers.at("Content-Security-Policy");
  const size_t at = csp.find("wss:");
  if (at == std::string::npos) return "";
  return csp.substr(at, csp.find_first_of("; ", at) - at);
}

// The media server's address and the policy come from one parse of the
// relay base: wherever a group call may connect, the policy lets it, and a
// base that does not parse gives neither.
TEST(AssetTest, PolicySourceAndMediaAddressComeFromOneRelayBase) {
  struct Case {
    std::string_view base;
    std::string_view sfu;  // "" when there is no group call
  };
  // Ports 0 and 65536 lie just outside the valid range on either side. A closing slash is
  // accepted, but a longer path, a query, a user name or another scheme is not.
  const Case cases[] = {
      {"https://relay.example:8443", "wss://relay.example:8443/sfu"},
      {"https://relay.example", "wss://relay.example/sfu"},
      {"https://relay.example/", "wss://relay.example/sfu"},
      {"https://127.0.0.1:47443", "wss://127.0.0.1:47443/sfu"},
      {"https://a;b", ""},
      {"https://a b", ""},
      {"https://u@h", ""},
      {"http://h", ""},
      {"", ""},
      {"https://h:0", ""},
      {"https://h:65536", ""},
      {"https://h:", ""},
      {"https://h?x=1", ""},
      {"https://h/relay", ""},
      {"https://h:443; script-src *", ""},
      {"wss://h", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    std::optional<MediaAddress> addr = MediaAddressOf(c.base);
    EXPECT_EQ(addr.has_value(), !c.sfu.empty());
    const std::string authority = addr ? addr->authority : std::string(c.base);
    if (addr) {
      EXPECT_EQ(addr->SfuURL(), c.sfu);
    }
    // The host passes on what it got; an unparsed base must not reach the
    // header either.
    AssetAnswer a = Asset(fixtureSets(), "/web/app.js", authority, "1");
    EXPECT_EQ(wssSource(a), c.sfu);
    EXPECT_TRUE(a.headers.at("Content-Security-Policy").ends_with("frame-ancestors 'self'"));
  }
}

TEST(AssetTest, EmbeddedSetHoldsTheTranslationTablesButNotTheirCatalogue) {
  // This overload takes no sets and answers from the embedded files.
  AssetAnswer ru = Asset("/web/i18n/ru.json", kHost, "1");
  EXPECT_EQ(ru.status, 200);
  EXPECT_EQ(ru.content_type, "application/json");
  EXPECT_TRUE(ru.body.starts_with("{"));
  EXPECT_EQ(Asset("/web/i18n/catalogue/win.json", kHost, "1").status, 404);
}

}  // namespace
}  // namespace zelvo::pagebridge
