#include "engine/interim.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "base/log.h"
#include "core/devices/devroute.h"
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

void Interim::holdEnv(Engine&, ByteView, int64_t, ByteView, const std::string& hint) {
  Log("сообщение с неизвестного устройства пропущено" + (hint.empty() ? std::string() : ", контакт " + hint));
}

bool Interim::skipGroup(const Engine& e, std::string_view group) {
  return !e.acc_.Primary() && e.cp("g" + std::string(group)).Hidden;
}

void Interim::heldDue(Engine&, const core::Contact&, const core::Body&) {}

void Interim::reachBack(Engine& e, const std::string& contact) {
  if (e.s_.Unreach.erase(contact) == 0) return;
  e.saveState();
  bool changed = false;
  for (Outgoing& r : e.out_) {
    if (r.Contact == contact && r.Park) {
      r.Park = false;
      changed = true;
    }
  }
  if (changed) {
    e.markOutbox();
    e.Kick();
  }
  reachChanged(e, contact);
}

int64_t Interim::markGone(Engine& e, const std::string& contact, core::DevID dev) {
  auto [it, added] = e.s_.Unreach[contact].try_emplace(dev, e.nowMs());
  if (added) e.saveState();
  return it->second;
}

Bytes Interim::curBox(const core::Contact& c, core::DevID dev) {
  if (dev.v == 0) return c.Box;
  std::optional<core::RouteTo> route = core::Route(c, dev);
  return route ? route->box : Bytes{};
}

bool Interim::settle(Engine& e, const std::string& chat, const std::string& msg) {
  const bool waiting = std::any_of(e.out_.begin(), e.out_.end(), [&](const Outgoing& r) {
    return r.Msg == msg && !r.Park && (r.Chat == chat || (r.Chat.empty() && r.Contact == chat));
  });
  if (waiting) return false;
  auto it = e.chats_.find(chat);
  if (it == e.chats_.end()) return false;
  core::Msg* m = it->second.Find(msg);
  if (m == nullptr || m->State != core::kQueued) return false;
  m->State = core::kSent;
  (void)e.saveChat(chat);
  return true;
}

void Interim::reachChanged(Engine& e, const std::string&) {
  if (e.OnChange) e.spawn([&e] { e.OnChange(""); });
}

std::set<std::string> Interim::dropOutToIDs(Engine& e, const std::string& contact) {
  std::set<std::string> ids;
  const size_t before = e.out_.size();
  std::erase_if(e.out_, [&](const Outgoing& r) {
    if (r.Contact != contact || r.Dev.v != 0) return false;
    if (!r.Msg.empty() && (r.Chat.empty() || r.Chat == contact)) ids.insert(r.Msg);
    return true;
  });
  if (e.out_.size() != before) e.markOutbox();
  return ids;
}

void Interim::flushOld(Engine&, core::Contact&) {}

void Interim::shareDevicesTo(Engine&, core::Contact&) {}

void Interim::pqKick(Engine&, core::Contact&) {}

void Interim::sendSigKey(Engine&, core::Contact&) {}

void Interim::sendRedo(Engine&) {}

void Interim::fwdIn(Engine&, const core::Contact&, const core::Body&) {}

void Interim::fwdInGroup(Engine&, const core::Contact&, const core::Body&) {}

Contact Interim::snap(const Engine&, const core::Contact& c) {
  return Contact{.ID = c.ID,
                 .Name = c.Name,
                 .Trust = c.Trust,
                 .Timer = c.Timer,
                 .GroupOnly = c.Group,
                 .Web = c.Web,
                 .Pending = c.Pending()};
}

void Interim::queueDownload(Engine&, const core::Contact&, const core::Body&) {}

void Interim::delMedia(Engine&, const std::string&, const std::string&) {}

void Interim::forgetQueued(Engine&, const std::string&, const std::vector<std::string>&) {}

void Interim::dropRequest(Engine&, const std::string&) {}

void Interim::stampOwnRequest(Engine&, const std::string&) {}

void Interim::flushPending(Engine&, core::Contact&) {}

void Interim::syncContactOpt(Engine&, core::Contact&, bool) {}

void Interim::devLines(Engine&, core::Contact&) {}

}  // namespace zelvo::engine
