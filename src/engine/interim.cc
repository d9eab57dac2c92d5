#include "engine/interim.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "engine/engine.h"

namespace zelvo::engine {
namespace {

constexpr int64_t kCloseWaitMin = 1'000;
constexpr int64_t kCloseWaitMax = 60'000;

json::RawJson ReadRaw(const store::Store& st, std::string_view name) {
  json::RawJson raw;
  Result<bool> got = st.Get(name, raw);
  if (!got) return {};
  return raw;
}

}  // namespace

LaterRecords LoadLaterRecords(const store::Store& st) {
  LaterRecords r;
  r.uploads = ReadRaw(st, "uploads");
  r.downloads = ReadRaw(st, "downloads");
  r.gpending = ReadRaw(st, "gpending");
  r.goldq = ReadRaw(st, "goldq");
  r.held = ReadRaw(st, "held");
  r.gseen = ReadRaw(st, "gseen");
  r.creqs = ReadRaw(st, "creqs");
  r.gcalls = ReadRaw(st, "gcalls");
  r.calllog = ReadRaw(st, "calllog");
  return r;
}

void Interim::linkRecover(Engine& e) {
  if (e.s_.Linking.v == 0 || e.acc_.Primary()) return;
  e.s_.Linking = {};
  e.s_.LinkPre = 0;
  e.saveState();
}

void Interim::dropLink(Engine&) {}

void Interim::shareDevices(Engine&) {}

void Interim::unlinkedNow(Engine& e) {
  if (e.acc_.Primary()) return;
  e.acc_.Unlinked = true;
  (void)e.saveAcc();
  if (e.unlinkSaid_) return;
  e.unlinkSaid_ = true;
  if (e.OnUnlinked) e.spawn([&e] { e.OnUnlinked(); });
}

void Interim::devCare(Engine& e, int64_t) {
  std::lock_guard lock(e.mu_);
  if (e.closed_) return;
}

void Interim::linkTick(Engine& e) { std::lock_guard lock(e.mu_); }

void Interim::closeDue(Engine& e, std::stop_token stop) {
  std::vector<Secret> due;
  std::optional<store::Client> relay;
  {
    std::lock_guard lock(e.mu_);
    int64_t now = e.nowMs();
    for (const ClosingBox& box : e.s_.Closing) {
      if (box.At <= now) due.push_back(box.Sec);
    }
    if (due.empty()) return;
    relay = e.client("");
  }
  for (const Secret& secret : due) {
    if (stop.stop_requested()) return;
    Status closed = relay->BoxClose(stop, secret.view());
    if (!closed && stop.stop_requested()) return;  // cut short, not failed
    bool done = closed || closed.error().Is(core::ErrBoxGone());
    std::lock_guard lock(e.mu_);
    auto it = std::find_if(e.s_.Closing.begin(), e.s_.Closing.end(), [&](const ClosingBox& b) {
      return b.Sec.view().size() == secret.size() && std::equal(b.Sec.begin(), b.Sec.end(), secret.begin());
    });
    if (it == e.s_.Closing.end()) continue;
    if (done) {
      e.s_.Closing.erase(it);
    } else {
      it->Wait = std::clamp(it->Wait * 2, kCloseWaitMin, kCloseWaitMax);
      it->At = e.nowMs() + it->Wait;
    }
    e.saveState();
  }
}

void Interim::syncMe(Engine&) {}

}  // namespace zelvo::engine
