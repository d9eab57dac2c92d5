// The web view host: the system Chromium as a closed box for the embedded
// web application, driven over the DevTools protocol on its private pipe.
//
// It serves every request of the pages from memory under one virtual host
// ("https://<name>.invalid/web/..."); refuses every other request, every
// navigation away from the virtual host and every new window; grants the
// microphone and the camera and denies every other permission; and carries
// the pages' texts both ways: page to host through a binding reachable only
// from the top frame's main world, host to page as 'message' events of a
// small "chrome.webview" shim. Developer tools never stay open: a DevTools
// window the browser opens (its shortcut, the context menu's Inspect) is
// closed at once, since from its console every host call could be made. A
// crashing browser process leaves its dump inside the profile, never in the
// user's own Chromium folder.
//
// Threads: the callbacks (on_message, on_broken) and the serving of requests
// run on the web view's reader thread, one at a time, in the browser's
// order; the window layer moves them to its own thread where it needs to.
// A callback may call Post and Navigate, but not Capture or Command.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json_value.h"
#include "base/wake_signal.h"
#include "desktop/linux/browser_process.h"
#include "desktop/linux/devtools.h"
#include "pagebridge/asset.h"

namespace zelvo::desktop {

// "WebView2 missing": the web view runtime is not installed.
const Error& ErrWebViewMissing();

struct WebViewOptions {
  std::string browser = "/usr/lib/chromium/chromium";  // the runtime's binary
  std::string data_root;                                // the profile goes to data_root/"wv2"
  std::string virtual_host = "zelvo.invalid";
  std::string media_host;  // MediaAddressOf(relay base).authority, for the pages' policy
  std::string version;     // the program version, for the generated version module
  bool headless = false;
  // The window's X11 class (a shown window only).
  std::string window_class = "Zelvo";
  // The one folder downloads (the pages' saveBytes) may go to; empty: every
  // download is refused.
  std::string download_dir;
  // More browser switches (a test build's hooks).
  std::vector<std::string> extra_switches;
  // Answers one path of the virtual host; by default the embedded pages.
  std::function<pagebridge::AssetAnswer(std::string_view path)> serve;
  // Every text the top frame posts through chrome.webview.postMessage.
  std::function<void(std::string text)> on_message;
  // The page's process failed ("page process") or the browser went away
  // (the reason; Running() is then false and Restart brings it back).
  std::function<void(std::string reason)> on_broken;
  // The page's window was closed and the browser lives on without one
  // (a shown browser only); OpenWindow brings a new one.
  std::function<void()> on_window_closed;
  // The user tried to close the window, or anything to leave the page,
  // while it was held open (HoldWindow); the page stayed.
  std::function<void()> on_close_refused;
  // The bound of every wait: start-up steps and each blocking command.
  std::chrono::milliseconds timeout{30000};
};

// The header list of a response: "Content-Type" first, then `headers` in
// ascending order of their names.
std::vector<std::pair<std::string, std::string>> RespHeaders(std::string_view content_type,
                                                             const std::map<std::string, std::string>& headers);

class WebView {
 public:
  // Starts the browser with its own profile (caches and session storage
  // cleared first), attaches to its page and sets it up; the page shows
  // about:blank until Navigate. Fails with ErrWebViewMissing when the
  // binary is not there, else with "win.err.webviewEmbed" and the cause.
  static Result<std::unique_ptr<WebView>> Start(WebViewOptions options);

  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;
  // Closes the browser (killing it when it does not end in time).
  ~WebView();

  // "https://" + virtual host + "/web/": the shell page.
  std::string StartAddress() const;

  // Whether the page has a window (and the browser a page) right now.
  bool HasWindow() const;
  // When the page's window was closed: opens a new app window, waits for
  // its page (within the timeout), sets it up as at the start and shows
  // the start address there. Nothing while a window exists. Blocks; not
  // from a callback.
  Status OpenWindow();

  // Navigates the top page, letting go of a hold (HoldWindow) first: the
  // program's own navigation always goes. Addresses off the virtual host
  // are refused like any other navigation. Safe for concurrent use; does
  // not wait.
  void Navigate(std::string_view address);

  // Holds the page's window open, or lets it go: while held, closing it
  // (or leaving the page) is refused and on_close_refused told. Holds every
  // page loaded meanwhile. Safe for concurrent use; does not wait.
  void HoldWindow(bool on);

  // Posts one text to the page as a 'message' event. Safe for concurrent
  // use; texts reach the page in the order of the calls.
  void Post(std::string_view text);

  // Clears everything the pages stored (local storage, IndexedDB, caches,
  // cookies, service workers) for the virtual host.
  Status ClearStorage();

  // Removes the browser's crash dumps (they hold the pages' memory, which
  // nobody reads or sends anywhere): at every start of the browser, and
  // after an erase. Safe for concurrent use.
  Status ClearCrashDumps();

  // A PNG picture of what the page shows.
  Result<Bytes> Capture();

  // Sends one DevTools command to the page (or, with to_browser, to the
  // browser) and waits for its result: diagnostics and tests.
  Result<json::Value> Command(std::string_view method, std::string_view params, bool to_browser = false);

  pid_t BrowserPid() const { return pid_.load(); }

  // Whether the browser is still there (false once it went away).
  bool Running() const;
  // After the browser went away: starts it again as Start did, its window
  // on the start address. Fails as Start does. Blocks; not from a callback.
  Status Restart();

 private:
  // One run of the browser: the process and its pipe, held together so
  // that the pipe's descriptors outlive every command sent on it.
  struct Browser {
    std::unique_ptr<BrowserProcess> process;
    std::unique_ptr<DevTools> devtools;
    ~Browser();
  };

  explicit WebView(WebViewOptions options);
  Status start();
  // Asks the running browser for an app window (AppWindowArgs).
  Status launchWindow();
  // Waits until a page is attached or the browser went away.
  bool waitForPage();
  Status setUpPage();
  void onDetached(const DevToolsEvent& e);
  void onEvent(const DevToolsEvent& e);
  void onClosed(uint64_t run, const Error& why);
  void onAttached(const DevToolsEvent& e);
  void setUpChild(const std::string& session);
  void serve(const std::string& session, const json::Value& params);
  void onBinding(const std::string& session, const json::Value& params);
  void trackContext(const DevToolsEvent& e);
  void onDialog(const std::string& session, const json::Value& params);
  void sendHold(const std::string& session, std::optional<int64_t> context);
  void broken(std::string reason);
  void onTarget(const json::Value& params);
  std::string pageSession() const;
  // The connection of the browser's current run.
  std::shared_ptr<DevTools> tools() const;
  // Sends on the current run's pipe; nothing while there is none.
  void send(std::string_view method, std::string_view params, std::string_view session = {});

  const WebViewOptions o_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> hold_{false};
  std::atomic<pid_t> pid_{0};

  mutable std::mutex mu_;     // guards the five below
  std::shared_ptr<Browser> browser_;
  uint64_t run_ = 0;          // counts the browser's runs: a late word of an old one is ignored
  std::string page_session_;  // the session of the one page while attached
  std::string page_frame_;    // its top frame (the page target's id)
  bool gone_ = false;         // the browser went away
  std::condition_variable page_cv_;  // a page attached, or the browser went away

  // Reader thread only: the top frame's main-world contexts, and the
  // DevTools windows already closed.
  std::set<int64_t> main_contexts_;
  std::set<std::string> devtools_closed_;
};

}  // namespace zelvo::desktop
