#include "callhub/hub.h"

#include <charconv>

#include "i18n/err.h"
#include "i18n/render.h"
#include "i18n/text.h"

namespace zelvo::callhub {
namespace {

// Page numbers come from one counter for the whole process, so a page of a
// dropped hub never passes for a page of the next one.
std::atomic<int64_t> gPageCounter{0};

constexpr std::string_view kNotFound = "404 page not found\n";

// A whole decimal number with an optional sign, as the pages write page
// numbers and sequence numbers.
std::optional<int64_t> decimal(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

Hub::Hub(HubEngine& engine, UI& ui, LangFunc lang, HubOptions options)
    : e_(engine), ui_(ui), lang_(std::move(lang)), o_(options),
      clock_(options.clock != nullptr ? options.clock : &SystemClock::Instance()) {
  if (o_.scheduler == nullptr) ownScheduler_ = std::make_unique<ThreadScheduler>();
  if (o_.spawner == nullptr) ownSpawner_ = std::make_unique<TaskSpawner>();
  scheduler_ = o_.scheduler != nullptr ? o_.scheduler : ownScheduler_.get();
  spawner_ = o_.spawner != nullptr ? o_.spawner : ownSpawner_.get();
  routes();
  waitRoutes();
}

Hub::~Hub() {
  {
    std::lock_guard lock(graceMu_);
    for (Scheduler::TimerId id : graceTimers_) scheduler_->Cancel(id);
    graceTimers_.clear();
  }
  if (ownSpawner_) ownSpawner_->Stop();
  ownScheduler_.reset();
  std::lock_guard lock(c_.mu);
  wipeKeys();
}

void Hub::SetThemeFunc(ThemeFunc fn) {
  theme_.store(fn ? std::make_shared<const ThemeFunc>(std::move(fn)) : nullptr);
}

std::string Hub::themeNow() const {
  std::shared_ptr<const ThemeFunc> fn = theme_.load();
  if (!fn) return "";
  std::string t = (*fn)();
  return t == "light" || t == "dark" ? t : "";
}

// The hub renders keys without parameters only; i18n::T refuses an odd
// number of name/value parameters when the program is compiled.
std::string Hub::tx(std::string_view key) const {
  return i18n::Render(lang_ ? lang_() : "ru", i18n::T(std::string(key)));
}

std::string Hub::errTx(const Error& err) const {
  std::optional<i18n::Text> text = i18n::Code(err);
  if (!text) return err.Message();
  return i18n::Render(lang_ ? lang_() : "ru", *text);
}

// ---- pages ----

int64_t Hub::newPage(const std::string& key) {
  std::lock_guard lock(pg_.mu);
  pg_.n = gPageCounter.fetch_add(1) + 1;
  pg_.key = key;
  return pg_.n;
}

void Hub::showPage(std::string_view path, int64_t n) {
  {
    std::lock_guard lock(pg_.mu);
    if (pg_.n != n) return;
    pg_.shown = n;
  }
  ui_.OpenPage(std::string(path), n);
}

bool Hub::reopen(const std::string& key, std::string_view path) {
  int64_t n = 0;
  {
    std::lock_guard lock(pg_.mu);
    if (pg_.key != key || pg_.n != pg_.shown || pg_.n == 0) return false;
    n = pg_.n;
  }
  ui_.OpenPage(std::string(path), n);
  return true;
}

bool Hub::staleKey(const Request& req, const std::string& key) {
  std::optional<std::string> p = req.Query("p");
  if (!p || p->empty()) return false;
  std::optional<int64_t> n = decimal(*p);
  if (!n) return true;
  std::lock_guard lock(pg_.mu);
  if (*n != pg_.n) return true;
  return !key.empty() && key != pg_.key;
}

bool Hub::stalePage(const Request& req, const std::string& call_id) {
  return staleKey(req, call_id.empty() ? "" : "c:" + call_id);
}

void Hub::dropPage(const std::string& key) {
  std::lock_guard lock(pg_.mu);
  if (pg_.key == key) pg_.key.clear();
}

std::string Hub::curKey() const {
  return c_.calls.Cur ? "c:" + c_.calls.Cur->ID : "";
}

std::optional<CallEv> Hub::endedFor(const Request& req) const {
  std::optional<std::string> p = req.Query("p");
  if (!p) return std::nullopt;
  std::optional<int64_t> n = decimal(*p);
  if (!n || *n == 0 || *n != c_.endPg) return std::nullopt;
  return CallEv{0, c_.endEv.op, "", c_.endEv.reason, std::nullopt, "", ""};
}

// ---- dispatch and tick ----

void Hub::ServeHTTP(Response& resp, const Request& req) {
  std::string_view path = req.Path();
  if (path.size() > 4 && path.starts_with("/api/")) {
    if (auto it = mux_.find(path); it != mux_.end()) {
      (this->*(it->second))(resp, req);
      return;
    }
  }
  resp.status = 404;
  resp.Write(kNotFound);
}

void Hub::Tick() {
  std::lock_guard lock(c_.mu);
  const UnixMillis t = now();
  if (c_.wait && t.Since(c_.wait->at) > o_.waitLimitMs) dropWait(true);
  core::CallState* cur = c_.calls.Cur ? &*c_.calls.Cur : nullptr;
  if (cur == nullptr) return;
  if (cur->Tick(t)) {
    c_.evs.Push({.op = "hangup", .reason = "missed"});
    if (cur->Out) sendPeer("hangup", "missed");
    callFinished(t);
    return;
  }
  if (cur->Phase != core::kCallAnswered || c_.polls != 0) return;
  const UnixMillis last = std::max(c_.seen, UnixMillis(cur->Answered));
  if (t.Since(last) <= o_.watchdogMs) return;
  ui_.Log("watchdog: call page silent, end " + cur->ID);
  cur->End("hangup", t);
  c_.evs.Push({.op = "hangup"});
  sendPeer("hangup", "");
  callFinished(t);
}

}  // namespace zelvo::callhub
