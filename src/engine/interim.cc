#include "engine/interim.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "base/log.h"
#include "core/errors.h"
#include "core/groups/groupacc.h"
#include "core/ids.h"
#include "engine/engine.h"
#include "i18n/err.h"
#include "i18n/render.h"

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

void Interim::netOK(Engine& e, int64_t now_ms) {
  if (!e.acc_.Primary()) return;
  e.s_.NetOK = now_ms;
  e.saveState();
}

void Interim::note(Engine& e, const std::string& chat, bool quiet) {
  ChatPrefs c = e.cp(chat);
  if (c.MuteUntil > e.nowMs()) return;
  e.notes_.push_back(Notice{chat, quiet, c.Sound});
}

std::function<void()> Interim::receiveOwn(Engine&, bool, core::Body&) { return {}; }

std::function<void()> Interim::receiveGroup(Engine&, core::Contact&, core::Body&) { return {}; }


// The group code's full version also refuses changes while a member runs
// an old version (err.group.phone) and publishes the new state to the
// members and the own devices.
Status Engine::groupOpLine(
    const std::string& group,
    const std::function<Result<core::GroupState>(const core::GroupState&, ByteView)>& change,
    const std::function<std::vector<i18n::Text>(const core::GroupState&, const core::GroupState&)>& lines) {
  const std::string key = "g" + group;
  {
    std::lock_guard lock(mu_);
    const core::GroupState* cur = core::Group(acc_, group);
    if (cur == nullptr) return Fail(i18n::E("err.group.none"));
    if (core::GroupLeft(acc_, group)) return Fail(i18n::E("err.group.left"));
    const core::GroupState before = *cur;
    Result<core::GroupState> edited = change(before, core::myDH(acc_));
    if (!edited) return Fail(edited.error());
    Result<core::GroupOut> out = core::UpdateGroup(acc_, &*edited);
    if (!out) return Fail(out.error());
    core::Chat& ch = chat(key);
    for (i18n::Text& t : lines(before, out->State)) {
      core::Msg line;
      line.ID = core::NewID();
      line.At = nowMs();
      line.Sys = i18n::Render("ru", t);
      line.SysK = std::move(t);
      ch.Add(std::move(line));
    }
    if (Status s = saveAcc(); !s) return s;
    if (Status s = saveChat(key); !s) return s;
  }
  spawn([this, key] {
    if (OnChange) OnChange(key);
  });
  return {};
}

}  // namespace zelvo::engine
