#include "desktop/linux/browser_args.h"

namespace zelvo::desktop {
namespace {

// The host of an authority "host[:port]" or "[v6][:port]": the resolver's
// rules name hosts, never ports.
std::string hostOf(std::string_view authority) {
  if (authority.starts_with('[')) {
    size_t end = authority.find(']');
    return std::string(authority.substr(0, end == std::string_view::npos ? authority.size() : end + 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

}  // namespace

std::vector<std::string> BrowserArgs(const BrowserArgsOptions& o) {
  std::vector<std::string> args = {
      "--remote-debugging-pipe",
      "--user-data-dir=" + o.profile,
      "--no-first-run",
      "--no-default-browser-check",
      // Nothing runs or reports in the background: no crash reports, no
      // metrics upload, no component or safe-browsing list updates, no sync,
      // no translation, no pings.
      "--disable-breakpad",
      "--disable-crash-reporter",
      "--metrics-recording-only",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-domain-reliability",
      "--disable-client-side-phishing-detection",
      "--safebrowsing-disable-auto-update",
      "--disable-features=Translate,OptimizationHints,MediaRouter,DialMediaRouteProvider,"
      "AutofillServerCommunication,CertificateTransparencyComponentUpdater,InterestFeedContentSuggestions",
      "--no-pings",
      "--disable-extensions",
      "--disable-default-apps",
      "--disable-component-extensions-with-background-pages",
      "--password-store=basic",
      // Nothing but the media server is reached by name: every other
      // connection goes to a proxy that cannot be reached (a connection to
      // the broadcast address fails at once), which also leaves names
      // unresolved, and nothing is looked up ahead. The pages' own requests
      // never reach the network anyway. (The resolver's own rules would do
      // it too, but the browser then shows every user a bar about an
      // unsupported flag.)
      "--proxy-server=" + std::string(kUnreachableProxy),
      "--dns-prefetch-disable",
      // A prompt for a permission we did not grant is a refusal.
      "--deny-permission-prompts",
      "--autoplay-policy=no-user-gesture-required",
      "--force-color-profile=srgb",
      "--window-size=1000,740",
      // Rings and calls go on while the window is hidden or minimised.
      "--disable-background-timer-throttling",
      "--disable-renderer-backgrounding",
      "--disable-backgrounding-occluded-windows",
  };
  if (!o.media_host.empty()) args.push_back("--proxy-bypass-list=" + hostOf(o.media_host));
  if (o.small_shm) args.push_back("--disable-dev-shm-usage");
  args.insert(args.end(), o.extra.begin(), o.extra.end());
  if (o.as_root) args.push_back("--no-sandbox");
  if (o.headless) {
    args.push_back("--headless=new");
    args.push_back("about:blank");
  } else {
    if (!o.window_class.empty()) args.push_back("--class=" + o.window_class);
    // The browser opens no window of its own, and with its DevTools pipe
    // open it stays alive when the user closes the last one: the program
    // goes on in the tray and opens a new window on the same session.
    args.push_back("--no-startup-window");
  }
  return args;
}

std::vector<std::string> AppWindowArgs(const std::string& profile, bool as_root) {
  std::vector<std::string> args = {"--user-data-dir=" + profile};
  // Refused as root without it, before the request reaches the browser.
  if (as_root) args.push_back("--no-sandbox");
  // about:blank as the app address would open an ordinary tabbed window.
  args.push_back("--app=data:text/html,");
  return args;
}

std::vector<std::string> BrowserEnv(const std::string& profile, const std::string& temp_dir) {
  return {"TMPDIR=" + temp_dir, "BREAKPAD_DUMP_LOCATION=" + profile + "/" + std::string(kCrashDumpFolder)};
}

}  // namespace zelvo::desktop
