#include "desktop/linux/webview.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include "base/encoding.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "desktop/linux/browser_args.h"
#include "desktop/linux/devtools_records.h"
#include "desktop/linux/page_shim.h"
#include "desktop/linux/web_address.h"
#include "i18n/err.h"
#include "pagebridge/core.h"

namespace zelvo::desktop {
namespace {

namespace fs = std::filesystem;

// What the browser keeps of the pages between runs besides their storage:
// the HTTP, script and GPU caches and the session storage. Cleared before
// every start.
constexpr std::array<std::string_view, 10> kClearedAtStart = {
    "Default/Cache",          "Default/Code Cache", "Default/GPUCache", "Default/Session Storage",
    "Default/Sessions",       "Default/Service Worker", "GrShaderCache", "ShaderCache",
    "GraphiteDawnCache",      "Default/DawnWebGPUCache",
};

// Granted; every other permission is denied (and the browser refuses any
// prompt by itself, see BrowserArgs).
constexpr std::array<std::string_view, 2> kGranted = {"microphone", "camera"};
constexpr std::array<std::string_view, 16> kDenied = {
    "geolocation",     "notifications",    "clipboard-read",   "accelerometer",  "gyroscope",
    "magnetometer",    "ambient-light-sensor", "local-fonts",  "window-management", "idle-detection",
    "storage-access",  "display-capture",  "payment-handler",  "background-sync", "periodic-background-sync",
    "nfc",
};

bool smallShm() {
  struct statvfs s {};
  if (statvfs("/dev/shm", &s) != 0) return true;
  return static_cast<unsigned long long>(s.f_bavail) * s.f_frsize < (1ull << 30);
}

}  // namespace

const Error& ErrWebViewMissing() {
  static const Error e = Error::New("WebView2 missing");
  return e;
}

std::vector<std::pair<std::string, std::string>> RespHeaders(std::string_view content_type,
                                                             const std::map<std::string, std::string>& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("Content-Type", content_type);
  for (const auto& [name, value] : headers) out.emplace_back(name, value);
  return out;
}

Result<std::unique_ptr<WebView>> WebView::Start(WebViewOptions options) {
  if (access(options.browser.c_str(), X_OK) != 0) return Fail(ErrWebViewMissing());
  if (!options.serve) {
    options.serve = [host = options.media_host, version = options.version](std::string_view path) {
      return pagebridge::Asset(path, host, version);
    };
  }
  std::unique_ptr<WebView> view(new WebView(std::move(options)));
  if (Status s = view->start(); !s) return Fail(i18n::WithCause(i18n::E("win.err.webviewEmbed"), s.error()));
  return view;
}

WebView::WebView(WebViewOptions options) : o_(std::move(options)) {}

WebView::~WebView() {
  stopping_.store(true);
  std::shared_ptr<Browser> b;
  {
    std::lock_guard lock(mu_);
    b = std::move(browser_);
  }
  if (!b) return;
  if (b->devtools) (void)b->devtools->Call("Browser.close", "{}", "", std::chrono::seconds(5));
  if (b->process && !b->process->WaitExit(o_.timeout)) b->process->Kill();
}

WebView::Browser::~Browser() {
  // The pipe ends with the process; then its reader can be joined.
  if (process) process->Kill();
  devtools.reset();
  process.reset();
}

std::shared_ptr<DevTools> WebView::tools() const {
  std::lock_guard lock(mu_);
  // Shares the run's ownership: the pipe stays open while a command is on it.
  return browser_ ? std::shared_ptr<DevTools>(browser_, browser_->devtools.get()) : nullptr;
}

bool WebView::Running() const {
  std::lock_guard lock(mu_);
  return browser_ != nullptr && !gone_;
}

Status WebView::Restart() {
  std::shared_ptr<Browser> old;
  {
    std::lock_guard lock(mu_);
    old = std::move(browser_);
    page_session_.clear();
    page_frame_.clear();
  }
  // Whatever is left of the old run goes, its reader with it.
  old.reset();
  main_contexts_.clear();
  if (Status s = start(); !s) return Fail(i18n::WithCause(i18n::E("win.err.webviewEmbed"), s.error()));
  Navigate(StartAddress());
  return {};
}

std::string WebView::StartAddress() const { return "https://" + o_.virtual_host + "/web/"; }

Status WebView::start() {
  fs::path profile = fs::path(o_.data_root) / "wv2";
  std::error_code ec;
  fs::create_directories(profile, ec);
  if (ec) return Fail(Error::New("web view: profile folder: " + ec.message()));
  for (std::string_view cleared : kClearedAtStart) fs::remove_all(profile / cleared, ec);
  if (Status s = ClearCrashDumps(); !s) return s;
  // The browser's temporary files stay inside its profile, where a browser
  // that was killed before it could remove them leaves nothing behind for
  // long: they go at the next start, and with the profile.
  const fs::path temp = profile / "tmp";
  fs::remove_all(temp, ec);
  fs::create_directories(temp, ec);
  if (ec) return Fail(Error::New("web view: temporary folder: " + ec.message()));

  BrowserArgsOptions args{profile.string(), o_.media_host, o_.headless, geteuid() == 0, smallShm(), o_.window_class,
                          o_.extra_switches};
  Result<std::unique_ptr<BrowserProcess>> process =
      BrowserProcess::Start(o_.browser, BrowserArgs(args), BrowserEnv(profile.string(), temp.string()));
  if (!process) return Fail(process.error());
  auto b = std::make_shared<Browser>();
  b->process = std::move(*process);
  pid_.store(b->process->pid());
  uint64_t run = 0;
  {
    std::lock_guard lock(mu_);
    run = ++run_;
    gone_ = false;
  }
  b->devtools = std::make_unique<DevTools>(
      b->process->command_fd(), b->process->answer_fd(), [this](const DevToolsEvent& e) { onEvent(e); },
      [this, run](const Error& e) { onClosed(run, e); });
  {
    std::lock_guard lock(mu_);
    browser_ = b;
  }
  b->devtools->Run();
  DevTools& devtools = *b->devtools;

  // Attaches to the page that exists and, paused, to every page opened later.
  if (Result<json::Value> r = devtools.Call("Target.setAutoAttach", json::Encode(cdp::AutoAttach{}), "", o_.timeout);
      !r) {
    return Fail(r.error());
  }
  // Hears of every target, DevTools windows among them (they are not
  // attached to), so that one opened by the user is closed at once.
  if (Result<json::Value> r = devtools.Call("Target.setDiscoverTargets", json::Encode(cdp::DiscoverTargets{}), "",
                                            o_.timeout);
      !r) {
    return Fail(r.error());
  }
  // A shown browser starts without a window: the program asks for its own.
  if (!o_.headless) {
    if (Status s = launchWindow(); !s) return s;
  }
  if (!waitForPage()) return Fail(Error::New("web view: the browser showed no page"));
  return setUpPage();
}

Status WebView::launchWindow() {
  const fs::path profile = fs::path(o_.data_root) / "wv2";
  Result<std::unique_ptr<BrowserProcess>> asker = BrowserProcess::Start(
      o_.browser, AppWindowArgs(profile.string(), geteuid() == 0), BrowserEnv(profile.string(), (profile / "tmp").string()));
  if (!asker) return Fail(asker.error());
  // It hands the request to the running browser and ends; one that does
  // not is killed with its group.
  if (!(*asker)->WaitExit(o_.timeout)) return Fail(Error::New("web view: the window request did not end"));
  return {};
}

bool WebView::waitForPage() {
  std::unique_lock lock(mu_);
  return page_cv_.wait_for(lock, o_.timeout, [this] { return !page_session_.empty() || gone_; }) &&
         !page_session_.empty();
}

bool WebView::HasWindow() const { return !pageSession().empty(); }

Status WebView::OpenWindow() {
  if (HasWindow()) return {};
  if (o_.headless) return Fail(Error::New("web view: a headless browser has no window"));
  if (Status s = launchWindow(); !s) return s;
  if (!waitForPage()) return Fail(Error::New("web view: the browser showed no window"));
  // Set up as the first page was, each step answered before the next,
  // before it loads the pages.
  if (Status s = setUpPage(); !s) return s;
  Navigate(StartAddress());
  return {};
}

namespace {

struct Step {
  std::string method;
  std::string params;
};

// What each page gets before it runs: the bridge's binding and shim, every
// request through us, its children attached paused.
std::vector<Step> pageSteps() {
  return {
      {"Inspector.enable", "{}"},
      {"Page.enable", "{}"},  // new-document scripts run only with it
      {"Runtime.enable", "{}"},
      {"Runtime.addBinding", json::Encode(cdp::AddBinding{std::string(kPageBinding)})},
      {"Page.addScriptToEvaluateOnNewDocument", json::Encode(cdp::AddScript{std::string(PageShim())})},
      {"Fetch.enable", json::Encode(cdp::FetchEnable{{{"*", "Request"}}})},
      {"Target.setAutoAttach", json::Encode(cdp::AutoAttach{})},
      {"Runtime.runIfWaitingForDebugger", "{}"},
  };
}

}  // namespace

Status WebView::setUpPage() {
  std::string session = pageSession();
  std::shared_ptr<DevTools> devtools = tools();
  if (!devtools) return Fail(Error::New("web view: the browser went away"));
  for (const Step& step : pageSteps()) {
    if (Result<json::Value> r = devtools->Call(step.method, step.params, session, o_.timeout); !r) {
      return Fail(r.error());
    }
  }
  std::string origin = "https://" + o_.virtual_host;
  auto set = [&](std::string_view name, std::string_view setting, bool sysex = false) {
    cdp::SetPermission p;
    p.permission.name = name;
    p.permission.sysex = sysex;
    p.setting = setting;
    p.origin = origin;
    return devtools->Call("Browser.setPermission", json::Encode(p), "", o_.timeout);
  };
  for (std::string_view name : kGranted) {
    if (Result<json::Value> r = set(name, "granted"); !r) return Fail(r.error());
  }
  for (std::string_view name : kDenied) {
    // A name this browser version does not know cannot be asked for either.
    if (Result<json::Value> r = set(name, "denied"); !r) Log("веб-просмотр: " + r.error().Message());
  }
  if (Result<json::Value> r = set("midi", "denied", /*sysex=*/true); !r) Log("веб-просмотр: " + r.error().Message());
  // Downloads go to the user's download folder and nowhere else; without
  // one they are refused.
  const std::string download = o_.download_dir.empty()
                                   ? json::Encode(cdp::DownloadBehavior{"deny"})
                                   : json::Encode(cdp::DownloadTo{"allow", o_.download_dir});
  if (Result<json::Value> r = devtools->Call("Browser.setDownloadBehavior", download, "", o_.timeout); !r) {
    return Fail(r.error());
  }
  return {};
}

std::string WebView::pageSession() const {
  std::lock_guard lock(mu_);
  return page_session_;
}

void WebView::Navigate(std::string_view address) {
  // The hold keeps the user from closing a call, not the program from
  // replacing the page (a forced lock, a broken page): let go first, so the
  // page's beforeunload no longer asks (and would be answered yes).
  if (hold_.load()) HoldWindow(false);
  send("Page.navigate", json::Encode(cdp::Navigate{std::string(address)}), pageSession());
}

void WebView::Post(std::string_view text) {
  std::string expr = DeliverExpression(text);
  // The expression is quoted once more as the command's parameter. Sized up
  // front: a large text (a byte reply is tens of MB of base64) would
  // otherwise be copied each time the parameter outgrows its buffer.
  json::Writer w(expr.size() + expr.size() / 4 + 32);
  w.BeginObject();
  w.Key("expression");
  w.String(expr);
  w.EndObject();
  send("Runtime.evaluate", w.Take(), pageSession());
}

Status WebView::ClearStorage() {
  cdp::ClearStorage what;
  what.origin = "https://" + o_.virtual_host;
  Result<json::Value> r = Command("Storage.clearDataForOrigin", json::Encode(what));
  if (!r) return Fail(r.error());
  return {};
}

Status WebView::ClearCrashDumps() {
  std::error_code ec;
  fs::remove_all(fs::path(o_.data_root) / "wv2" / kCrashDumpFolder, ec);
  if (ec) return Fail(Error::New("web view: crash dumps: " + ec.message()));
  return {};
}

Result<Bytes> WebView::Capture() {
  Result<json::Value> r = Command("Page.captureScreenshot", json::Encode(cdp::Screenshot{"png"}));
  if (!r) return Fail(r.error());
  struct Data {
    std::string data;
    static constexpr auto JsonFields() { return std::tuple{json::F("data", &Data::data)}; }
  } answer;
  if (Status s = json::ReadValue(*r, answer); !s) return Fail(s.error());
  return Unbase64(answer.data);
}

Result<json::Value> WebView::Command(std::string_view method, std::string_view params, bool to_browser) {
  std::shared_ptr<DevTools> devtools = tools();
  if (!devtools) return Fail(Error::New("web view: the browser went away"));
  return devtools->Call(method, params, to_browser ? std::string() : pageSession(), o_.timeout);
}

void WebView::send(std::string_view method, std::string_view params, std::string_view session) {
  if (std::shared_ptr<DevTools> devtools = tools()) devtools->Send(method, params, session);
}

void WebView::onEvent(const DevToolsEvent& e) {
  if (e.method == "Target.attachedToTarget") {
    onAttached(e);
    return;
  }
  if (e.method == "Target.detachedFromTarget") {
    onDetached(e);
    return;
  }
  if (e.method == "Fetch.requestPaused") {
    serve(e.session, e.params);
    return;
  }
  if (e.session.empty() && (e.method == "Target.targetCreated" || e.method == "Target.targetInfoChanged")) {
    onTarget(e.params);
    return;
  }
  if (e.session.empty() || e.session != pageSession()) return;
  if (e.method == "Runtime.bindingCalled") {
    onBinding(e.session, e.params);
  } else if (e.method == "Page.javascriptDialogOpening") {
    onDialog(e.session, e.params);
  } else if (e.method.starts_with("Runtime.executionContext")) {
    trackContext(e);
  } else if (e.method == "Inspector.targetCrashed") {
    Log("WebView2: упал процесс страницы");
    broken("page process");
  }
}

void WebView::onAttached(const DevToolsEvent& e) {
  cdp::AttachedToTarget a;
  if (Status s = json::ReadValue(e.params, a); !s) return;
  if (a.targetInfo.type == "page") {
    {
      std::lock_guard lock(mu_);
      if (page_session_.empty()) {
        page_session_ = a.sessionId;
        page_frame_ = a.targetInfo.targetId;
        page_cv_.notify_all();
        return;
      }
    }
    // A second page is a new window. It may share its opener's process,
    // which waits while it is paused: it runs with every request refused
    // and is closed at once.
    Log("веб-просмотр: новое окно не открыто");
    send("Fetch.enable", json::Encode(cdp::FetchEnable{{{"*", "Request"}}}), a.sessionId);
    send("Runtime.runIfWaitingForDebugger", "{}", a.sessionId);
    send("Target.closeTarget", json::Encode(cdp::CloseTarget{a.targetInfo.targetId}));
    return;
  }
  setUpChild(a.sessionId);
}

void WebView::HoldWindow(bool on) {
  hold_.store(on);
  if (std::string session = pageSession(); !session.empty()) sendHold(session, std::nullopt);
}

void WebView::sendHold(const std::string& session, std::optional<int64_t> context) {
  // As the user's own action: the page may ask before it is left only
  // after the user did something in it.
  send("Runtime.evaluate", json::Encode(cdp::GestureEvaluate{HoldExpression(hold_.load()), true, context}),
                  session);
}

void WebView::onDialog(const std::string& session, const json::Value& params) {
  cdp::DialogOpening d;
  // The pages' own questions (confirm, alert) are the user's to answer.
  if (Status s = json::ReadValue(params, d); !s || d.type != "beforeunload") return;
  // Asked before the page is left: refused while held, else it goes.
  const bool refuse = hold_.load();
  send("Page.handleJavaScriptDialog", json::Encode(cdp::HandleDialog{!refuse}), session);
  if (refuse && o_.on_close_refused) o_.on_close_refused();
}

void WebView::onDetached(const DevToolsEvent& e) {
  cdp::DetachedFromTarget d;
  if (Status s = json::ReadValue(e.params, d); !s) return;
  {
    std::lock_guard lock(mu_);
    if (d.sessionId.empty() || d.sessionId != page_session_) return;
    page_session_.clear();
    page_frame_.clear();
  }
  main_contexts_.clear();
  if (!stopping_.load() && o_.on_window_closed) o_.on_window_closed();
}

void WebView::setUpChild(const std::string& session) {
  // Frames in other processes and workers: their requests are served and
  // refused like the page's own. Not every kind takes every command.
  send("Fetch.enable", json::Encode(cdp::FetchEnable{{{"*", "Request"}}}), session);
  send("Target.setAutoAttach", json::Encode(cdp::AutoAttach{}), session);
  send("Runtime.runIfWaitingForDebugger", "{}", session);
}

void WebView::serve(const std::string& session, const json::Value& params) {
  cdp::RequestPaused r;
  if (Status s = json::ReadValue(params, r); !s || r.requestId.empty()) {
    Log("веб-просмотр: нечитаемый запрос страницы");
    return;
  }
  auto refuse = [&](std::string reason) {
    send("Fetch.failRequest", json::Encode(cdp::FailRequest{r.requestId, std::move(reason)}), session);
  };
  NavClass nav = AllowNav(r.request.url, o_.virtual_host);
  if (r.resourceType == "Document" && nav != NavClass::kOurs) {
    // Cancelled, not failed: the frame stays where it was.
    Log("веб-просмотр: переход за пределы страниц отменён");
    refuse("Aborted");
    return;
  }
  Result<WebAddress> a = ParseWebAddress(r.request.url);
  if (!a || a->scheme != "https" || !SameHost(a->host, o_.virtual_host) || a->has_port) {
    refuse("BlockedByClient");
    return;
  }
  pagebridge::AssetAnswer answer = o_.serve(a->has_userinfo ? "/" : a->path);
  cdp::FulfillRequest f{r.requestId, answer.status, answer.status == 200 ? "OK" : "Not Found", {},
                        Base64(AsBytes(answer.body))};
  for (auto& [name, value] : RespHeaders(answer.content_type, answer.headers)) {
    f.responseHeaders.push_back({std::move(name), std::move(value)});
  }
  send("Fetch.fulfillRequest", json::Encode(f), session);
}

void WebView::onBinding(const std::string& session, const json::Value& params) {
  (void)session;
  cdp::BindingCalled b;
  if (Status s = json::ReadValue(params, b); !s || b.name != kPageBinding) return;
  if (!main_contexts_.contains(b.executionContextId)) {
    Log("веб-просмотр: сообщение не из главного мира верхней страницы отброшено");
    return;
  }
  if (b.payload.size() > pagebridge::kMaxPageMessage) {
    Log("веб-просмотр: сообщение страницы длиннее 32 МиБ отброшено");
    return;
  }
  if (o_.on_message) o_.on_message(std::move(b.payload));
}

void WebView::trackContext(const DevToolsEvent& e) {
  if (e.method == "Runtime.executionContextCreated") {
    cdp::ContextCreated c;
    if (Status s = json::ReadValue(e.params, c); !s) return;
    bool main = false;
    {
      std::lock_guard lock(mu_);
      main = c.context.auxData.isDefault && c.context.auxData.frameId == page_frame_;
    }
    if (!main) return;
    main_contexts_.insert(c.context.id);
    // A page loaded while the window is held is held too.
    if (hold_.load()) sendHold(e.session, c.context.id);
  } else if (e.method == "Runtime.executionContextDestroyed") {
    cdp::ContextDestroyed d;
    if (Status s = json::ReadValue(e.params, d); s) main_contexts_.erase(d.executionContextId);
  } else if (e.method == "Runtime.executionContextsCleared") {
    main_contexts_.clear();
  }
}

void WebView::broken(std::string reason) {
  if (stopping_.load() || !o_.on_broken) return;
  o_.on_broken(std::move(reason));
}

void WebView::onTarget(const json::Value& params) {
  cdp::TargetEvent t;
  if (Status s = json::ReadValue(params, t); !s || !t.targetInfo.url.starts_with("devtools://")) return;
  // Told of again as it loads: closed once.
  if (!devtools_closed_.insert(t.targetInfo.targetId).second) return;
  // Developer tools in this window could call every host method, a wipe
  // included, with the account locked: none stays open.
  Log("веб-просмотр: окно инструментов разработчика закрыто");
  send("Target.closeTarget", json::Encode(cdp::CloseTarget{t.targetInfo.targetId}));
}

void WebView::onClosed(uint64_t run, const Error& why) {
  {
    std::lock_guard lock(mu_);
    // The word of a run that was already replaced.
    if (run != run_) return;
    gone_ = true;
  }
  page_cv_.notify_all();
  // Not logged here: what follows is the caller's to say (the program
  // starts the browser again).
  broken(why.Message());
}

}  // namespace zelvo::desktop
