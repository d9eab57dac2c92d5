/*
 * Runs a headless web view on the pages in tests/data/webview and records what happens. Start
 * reads the files into memory and joins the web view to the bridge core; LoadPage then opens a
 * page and waits for its announcement, and Eval runs script in it. A page's message goes to the
 * core and then into `messages`, and the core's answers go back through live_view_, guarded by
 * post_mu_.
 */
#include "webview_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/log.h"
#include "base/json_writer.h"

namespace zelvo::desktop {

namespace fs = std::filesystem;

// The lock is released before the notification, so a woken waiter does not block on it at once.
void Happenings::Add(std::string s) {
  {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(s));
  }
  cv_.notify_all();
}

// Looks through all items at each wake, so one added before the call counts too. `match` runs
// under mu_ and must not call back into the same object.
bool Happenings::WaitFor(const std::function<bool(const std::string&)>& match) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(30), [&] {
    for (const std::string& s : items_) {
      if (match(s)) return true;
    }
    return false;
  });
}

std::vector<std::string> Happenings::All() const {
  std::lock_guard lock(mu_);
  return items_;
}

void Happenings::Clear() {
  std::lock_guard lock(mu_);
  items_.clear();
}

std::unique_ptr<BrowserRig> BrowserRig::Start(std::chrono::milliseconds timeout) {
  auto rig = std::make_unique<BrowserRig>();
  char tmpl[] = "/tmp/zelvo-webview-XXXXXX";
  if (!mkdtemp(tmpl)) return nullptr;
  rig->root_ = tmpl;

  for (const auto& entry : fs::directory_iterator("tests/data/webview")) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    rig->files_.push_back(entry.path().filename().string());
    rig->files_.push_back(bytes.str());
  }
  // files_ alternates names and contents. The index is built once files_ has stopped growing, so
  // that whatever refers to its strings stays valid.
  for (size_t i = 0; i < rig->files_.size(); i += 2) rig->index_.push_back({rig->files_[i], rig->files_[i + 1]});
  rig->sets_ = {pagebridge::FileSet(rig->index_), pagebridge::FileSet()};

  BrowserRig* r = rig.get();
  SetLogSink([r](std::string_view line) { r->log.Add(std::string(line)); });
  r->core_ = std::make_unique<pagebridge::Core>([r] { return r->echo; },
                                                [r](std::string text) {
                                                  // Answers are dropped while live_view_ is null, that
                                                  // is, until Start has finished and again once the
                                                  // destructor runs.
                                                  std::lock_guard lock(r->post_mu_);
                                                  if (r->live_view_) r->live_view_->Post(text);
                                                },
                                                "desk.");
  WebViewOptions o;
  o.data_root = r->root_.string();
  o.headless = true;
  o.timeout = timeout;
  o.media_host = "relay.test";
  o.serve = [r](std::string_view path) { return pagebridge::Asset(r->sets_, path, "relay.test", "1.2.3"); };
  o.on_message = [r](std::string text) {
    // The core gets the text first, because the move below empties it; a test that sees the
    // message knows the core has handled it.
    r->core_->Handle(text);
    r->messages.Add(std::move(text));
  };
  o.on_broken = [r](std::string reason) { r->broken.Add(std::move(reason)); };
  Result<std::unique_ptr<WebView>> view = WebView::Start(std::move(o));
  if (!view) {
    ADD_FAILURE() << "web view did not start: " << view.error().Message();
    return nullptr;
  }
  r->view_ = std::move(*view);
  std::lock_guard lock(r->post_mu_);
  r->live_view_ = r->view_.get();
  return rig;
}

BrowserRig::~BrowserRig() {
  {
    std::lock_guard lock(post_mu_);
    live_view_ = nullptr;  // calls still running answer into nothing
  }
  // The view goes before the core because its message callback calls into the core. The log sink
  // refers to the rig and is replaced before the rig is gone.
  view_.reset();
  core_.reset();
  SetLogSink(LogToStderr);
  std::error_code ec;
  fs::remove_all(root_, ec);
}

::testing::AssertionResult BrowserRig::LoadPage(int64_t gen) {
  std::string announce = R"({"gen":)" + std::to_string(gen) + R"(,"id":0,"m":"desk.page"})";
  // An old announcement with the same number would satisfy the wait, so the list is emptied before
  // navigating.
  messages.Clear();
  view_->Navigate(view_->StartAddress() + "index.html?g=" + std::to_string(gen));
  if (!messages.WaitFor([&](const std::string& m) { return m == announce; })) {
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "the page did not announce generation " << gen << "; log:";
    for (const std::string& line : log.All()) failure << "\n  " << line;
    Result<json::Value> where = Eval("location.href + ' ' + typeof window.chrome?.webview + ' ' + typeof window.page");
    failure << "\n  page: " << (where ? json::Serialize(*where) : where.error().Message());
    return failure;
  }
  return ::testing::AssertionSuccess();
}

Result<json::Value> BrowserRig::Eval(std::string_view expr, bool user_gesture) {
  json::Writer w;
  w.BeginObject();
  w.Key("expression");
  w.String(expr);
  w.Key("awaitPromise");
  w.Bool(true);
  w.Key("returnByValue");
  w.Bool(true);
  w.Key("userGesture");
  w.Bool(user_gesture);
  w.EndObject();
  Result<json::Value> r = view_->Command("Runtime.evaluate", w.Take());
  if (!r) return r;
  // A thrown exception comes with a result as well, so it is looked for first.
  for (const json::Member& m : r->as_object()) {
    if (m.name == "exceptionDetails") return Fail(Error::New("page threw: " + json::Serialize(m.value)));
  }
  for (const json::Member& m : r->as_object()) {
    if (m.name != "result") continue;
    for (const json::Member& inner : m.value.as_object()) {
      if (inner.name == "value") return inner.value;
    }
    // A script value such as undefined arrives without a "value" member and is no error.
    return json::Value();
  }
  return Fail(Error::New("no result"));
}

}  // namespace zelvo::desktop
