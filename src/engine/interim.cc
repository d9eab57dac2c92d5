#include "engine/interim.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "base/encoding.h"
#include "base/log.h"
#include "core/devices/synccontact.h"
#include "core/errors.h"
#include "core/ids.h"
#include "crypto/hash.h"
#include "engine/engine.h"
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

std::string GroupChat(std::string_view group_id) { return "g" + std::string(group_id); }

std::optional<std::string_view> GroupOf(std::string_view chat) {
  if (chat.size() != 33 || chat[0] != 'g') return std::nullopt;
  return chat.substr(1);
}

const core::GroupState* GroupByID(const core::Account& a, std::string_view id) {
  for (const auto& g : a.Groups) {
    if (g && g->ID == id) return g.get();
  }
  return nullptr;
}

std::string MediaKey(std::string_view chat, std::string_view msg) {
  std::string in = "zelvo-media/" + std::string(chat) + "/" + std::string(msg);
  return "media-" + Hex(crypto::Sha256(AsBytes(in)));
}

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

void Interim::holdEnv(Engine&, ByteView, int64_t, const Error& err) {
  Log("сообщение с неизвестного устройства пропущено: " + err.Message());
}

int64_t Interim::lastAt(const Engine& e, const std::string& chat) {
  auto it = e.chats_.find(chat);
  if (it == e.chats_.end()) return 0;
  const auto& msgs = it->second.Msgs;
  for (auto m = msgs.rbegin(); m != msgs.rend(); ++m) {
    if (m->State != core::kPlanned) return m->At;
  }
  return 0;
}

std::string Interim::nameOf(const Engine& e, const core::GroupState& g, const core::Contact& c) {
  if (const core::Member* m = core::FindMember(&g, c.Peer.DH)) {
    for (const auto& pair : e.acc_.Contacts) {
      if (!pair->Group && pair->Peer.DH == c.Peer.DH && !pair->Name.empty()) return pair->Name;
    }
    if (!m->Name.empty()) return m->Name;
  }
  return c.Name.empty() ? "?" : c.Name;
}

void Interim::sysLine(Engine& e, const std::string& chat, const i18n::Text& text) {
  core::Msg m;
  m.ID = core::NewID();
  m.At = e.nowMs();
  m.SysK = text;
  m.Sys = i18n::Render("ru", text);
  e.chat(chat).Add(std::move(m));
}

void Interim::dropCallLog(Engine&, const std::string&) {}

void Interim::planChanged(Engine&) {}

bool Interim::groupCall(const Engine&, std::string_view) { return false; }

Result<std::optional<Bytes>> Interim::getMedia(Engine& e, std::string_view chat, std::string_view msg) {
  return e.st_->GetRaw(MediaKey(chat, msg));
}

Status Interim::putMedia(Engine& e, std::string_view chat, std::string_view msg, ByteView data) {
  return e.st_->PutRaw(MediaKey(chat, msg), data);
}

void Interim::delMedia(Engine& e, std::string_view chat, std::string_view msg) {
  (void)e.st_->Delete(MediaKey(chat, msg));
}

std::optional<std::pair<Bytes, std::string>> Interim::addrOf(const Engine& e, std::string_view chat) {
  if (chat == kSelfChat) return std::pair<Bytes, std::string>{};
  if (auto g = GroupOf(chat)) {
    if (!GroupByID(e.acc_, *g)) return std::nullopt;
    return std::pair<Bytes, std::string>{Bytes{}, std::string(*g)};
  }
  auto c = e.acc_.ContactByID(chat);
  if (!c || c->Pending()) return std::nullopt;
  return std::pair<Bytes, std::string>{c->Peer.Sign, std::string()};
}

Status Interim::syncOut(Engine& e, core::Sync s) {
  core::Body b = core::NewBody("sync", UnixMillis(e.nowMs()));
  b.Sync = std::move(s);
  return e.toOwnUntil(0, b);
}

Status Interim::syncChat(Engine& e, const std::string& chat, core::Sync s) {
  if (e.cp(chat).Hidden) return {};
  auto addr = addrOf(e, chat);
  if (!addr) return {};
  if (!addr->first.empty()) s.Peer = addr->first;
  s.G = addr->second;
  return syncOut(e, std::move(s));
}

void Interim::syncContact(Engine& e, const core::Contact& c) {
  if (!e.acc_.Primary()) return;
  std::optional<core::SyncContact> sc = core::SyncContactOf(e.acc_, c);
  if (!sc) return;
  core::Sync s;
  s.Op = "contact";
  s.Contact = std::move(*sc);
  if (Status st = syncOut(e, std::move(s)); !st) Log("контакт моим устройствам не ушёл: " + st.error().Message());
}

void Interim::syncFolders(Engine& e) {
  std::vector<core::SyncFolder> folders;
  for (const Folder& f : e.p_.Folders) {
    core::SyncFolder out{f.Name, {}};
    for (const std::string& chat : f.Chats) {
      if (e.cp(chat).Hidden) continue;
      auto addr = addrOf(e, chat);
      if (!addr) continue;
      out.Chats.push_back(core::SyncKey(addr->first, addr->second));
    }
    folders.push_back(std::move(out));
  }
  core::Sync s;
  s.Op = "folders";
  s.Folders = std::move(folders);
  if (Status st = syncOut(e, std::move(s)); !st) Log("папки моим устройствам не ушли: " + st.error().Message());
}

}  // namespace zelvo::engine
