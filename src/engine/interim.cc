#include "engine/interim.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "base/log.h"
#include "core/account/sync.h"
#include "core/errors.h"
#include "core/groups/groupacc.h"
#include "core/ids.h"
#include "engine/engine.h"
#include "i18n/err.h"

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

void Interim::holdEnv(Engine&, ByteView, int64_t, const Error& err) {
  Log("сообщение с неизвестного устройства пропущено: " + err.Message());
}

// Stand-ins of engine helpers whose owners come later.

// The notes code adds the sync copy's rules and the notes-to-self view.
Status Engine::queueSelfPhoto(ByteView data, int64_t w, int64_t h, const std::string& re, bool, bool fwd) {
  if (data.size() > kMaxPhotoBytes) return Fail(i18n::E("err.photo.tooBig"));
  return keepSelf({.ID = core::NewID(), .Photo = core::PhotoRef{.W = w, .H = h}, .Re = re, .Fwd = fwd}, data);
}

// The notes code keeps this as it is.
void Engine::selfMsg(core::Msg& m) {
  m.Mine = true;
  m.At = nowMs();
  m.State = core::kSent;
  m.TTL = p_.SelfTimer;
  m.Quiet = false;
  if (p_.SelfTimer > 0) m.Expire = m.At + p_.SelfTimer * 1000;
}

// The deletion code keeps this as it is.
void Engine::forgetMedia(const std::string& chat, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  auto listed = [&](const std::string& msg) { return std::find(ids.begin(), ids.end(), msg) != ids.end(); };
  for (const std::string& id : ids) delMedia(chat, id);
  if (std::erase_if(ups_, [&](const Upload& u) { return u.chat() == chat && listed(u.Msg); }) > 0) saveUploads();
  if (std::erase_if(downs_, [&](const Download& d) { return d.chat() == chat && listed(d.Msg); }) > 0) {
    saveDownloads();
  }
}

// The own-device sync adds the "sent" copy to the account's other devices.
Status Engine::sendAll(core::Contact& c, const core::Body& b) {
  const bool line = b.T == "text" || b.T == "photo" || b.T == "voice" || b.T == "round";
  return enqueueTo(c, "", line ? b.ID : "", b, 0);
}

// The own-device sync sends the record to the account's other devices.
void Engine::syncChat(const std::string&, const core::Sync&) {}

// The group code adds members without a contact, older members' fallback
// and the seen marks to wait for.
int64_t Engine::groupSendOld(const core::GroupState& g, const std::string& chat, const std::string& msg,
                             const core::Body& b) {
  for (const auto& c : core::GroupPeers(acc_, g).contacts) (void)enqueueTo(*c, chat, msg, b, 0);
  return 0;
}

// The group code sends the copy to the account's other devices.
void Engine::ownSent(const std::string&, const core::Body&) {}

// The group code keeps the count for the message's seen state.
void Engine::trackSeen(const std::string&, const std::string&, int64_t) {}

}  // namespace zelvo::engine
