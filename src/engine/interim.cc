#include "engine/interim.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "base/encoding.h"
#include "base/log.h"
#include "core/account/sync.h"
#include "core/devices/synccontact.h"
#include "core/errors.h"
#include "core/groups/groupacc.h"
#include "core/ids.h"
#include "crypto/hash.h"
#include "engine/engine.h"
#include "engine/errors.h"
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


LaterRecords LoadLaterRecords(const store::Store& st) {
  LaterRecords r;
  r.gpending = ReadRaw(st, "gpending");
  r.goldq = ReadRaw(st, "goldq");
  r.gseen = ReadRaw(st, "gseen");
  r.creqs = ReadRaw(st, "creqs");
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

// Of the own-device records only call records and a text note copied from
// another own device are applied yet; the own-device sync code applies
// every record, marks the sender seen and tells the pages that any chat
// may have changed.
std::function<void()> Interim::receiveOwn(Engine& e, bool, core::Body& body) {
  if (body.T != "sync" || !body.Sync) return {};
  e.rxOwn_ = {body.At, e.acc_.Own ? e.acc_.Own->From : core::DevID{}};
  struct Forget {
    Engine& e;
    ~Forget() { e.rxOwn_ = {}; }
  } forget{e};
  if (body.Sync->Op == "call") {
    std::vector<std::function<void()>> later = e.applyCall(*body.Sync);
    if (later.empty()) return {};
    return [later = std::move(later)] {
      for (const auto& cb : later) cb();
    };
  }
  if (body.Sync->Op != "sent" || !body.Sync->Msg) return {};
  const core::Sync& sync = *body.Sync;
  const core::Body& note = *sync.Msg;
  if (sync.Peer || !sync.G.empty() || note.T != "text") return {};
  core::Msg line;
  line.ID = note.ID;
  line.Text = note.Text;
  line.Re = note.Re;
  line.Fwd = note.Fwd;
  e.selfMsg(line);
  const std::string key(kSelfChat);
  if (!e.chat(key).Add(std::move(line))) return {};
  (void)e.saveChat(key);
  return [&e, key] { e.changed(key); };
}

// The group code's full version applies every group kind, with the
// deletion memory, notices, seen marks and media of group lines.
std::function<void()> Interim::receiveGroup(Engine& e, core::Contact& c, core::Body& body) {
  const std::string key = GroupChat(body.G);
  if (body.T == "gcall" || body.T == "gkey" || body.T == "gjoin") {
    const core::GroupState* g = GroupByID(e.acc_, body.G);
    if (g == nullptr) return {};
    std::vector<std::function<void()>> later = e.receiveGroupCall(c, *g, body);
    (void)e.saveChat(key);
    return [&e, key, later = std::move(later)] {
      for (const auto& cb : later) cb();
      e.changed(key);
    };
  }
  core::Chat& ch = e.chat(key);
  if (body.T == "poll" && body.Poll) {
    core::Msg m;
    m.ID = body.ID;
    m.At = body.At;
    m.TTL = body.TTL;
    m.From = c.ID;
    m.Poll = *body.Poll;
    if (!e.addIn(key, c.ID, std::move(m))) return {};
  } else if (body.T == "vote") {
    if (!ch.ApplyVote(c.ID, body.Ref, body.Ch.get(), UnixMillis(body.At))) return {};
  } else if (body.T == "pclose") {
    if (!ch.ApplyClose(core::Author{.From = c.ID}, body.Ref)) return {};
  } else {
    return {};
  }
  (void)e.saveChat(key);
  return [&e, key] { e.changed(key); };
}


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
    for (const i18n::Text& t : lines(before, out->State)) Interim::sysLine(*this, key, t);
    if (Status s = saveAcc(); !s) return s;
    if (Status s = saveChat(key); !s) return s;
  }
  spawn([this, key] {
    if (OnChange) OnChange(key);
  });
  return {};
}

// Sends a body to a contact and copies it to the own devices.
Status Engine::sendAll(core::Contact& c, const core::Body& b) {
  const bool settles = b.T == "text" || b.T == "photo" || b.T == "round" || b.T == "voice";
  if (Status s = enqueueTo(c, "", settles ? b.ID : "", b, 0); !s) return s;
  core::Sync sent;
  sent.Op = "sent";
  sent.Msg = b;
  if (Status s = Interim::syncChat(*this, c.ID, std::move(sent)); !s) Log("копия моим устройствам не ушла: " + s.error().Message());
  return {};
}

// Group texts and timers are refused until the group code sends member by
// member.
Status Engine::sendGroupText(std::string_view, std::string_view, std::string_view, bool, bool) {
  return Fail(ErrGroupNone());
}
Status Engine::setGroupTimer(std::string_view, int64_t) { return Fail(ErrGroupNone()); }
// The group code sends the group's read marks.
void Engine::markGroupOpened(std::string_view) {}

// The clean-ups of the group queues and contact requests:
// nothing is kept by this code yet that could age.
void Engine::prunePending() {}
void Engine::pruneOld() {}
bool Engine::expireAsked() { return false; }
bool Engine::pruneRequests() { return false; }
bool Interim::skipGroup(const Engine& e, std::string_view group) {
  return !e.acc_.Primary() && e.cp("g" + std::string(group)).Hidden;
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

void Interim::sendRedo(Engine&) {}

void Interim::fwdIn(Engine&, const core::Contact&, const core::Body&) {}

void Interim::fwdInGroup(Engine&, const core::Contact&, const core::Body&) {}

void Interim::dropRequest(Engine&, const std::string&) {}

void Interim::stampOwnRequest(Engine&, const std::string&) {}

void Interim::flushPending(Engine&, core::Contact&) {}

void Interim::syncContactOpt(Engine&, core::Contact&, bool) {}

void Interim::devLines(Engine&, core::Contact&) {}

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

std::optional<std::pair<std::string, std::shared_ptr<core::Contact>>> Interim::chatOf(
    const Engine& e, const std::optional<Bytes>& peer, std::string_view group) {
  using Found = std::pair<std::string, std::shared_ptr<core::Contact>>;
  if (peer) {
    for (const auto& c : e.acc_.Contacts) {
      if (c && c->Peer.Sign == *peer) return Found{c->ID, c};
    }
    return std::nullopt;
  }
  if (group.empty()) return Found{std::string(kSelfChat), nullptr};
  if (!GroupByID(e.acc_, group)) return std::nullopt;
  return Found{GroupChat(group), nullptr};
}

Status Interim::syncOutUntil(Engine& e, int64_t until, core::Sync s) {
  core::Body b = core::NewBody("sync", UnixMillis(e.nowMs()));
  b.Sync = std::move(s);
  return e.toOwnUntil(until, b);
}

Status Interim::syncChatUntil(Engine& e, const std::string& chat, int64_t until, core::Sync s) {
  if (e.cp(chat).Hidden) return {};
  auto addr = addrOf(e, chat);
  if (!addr) return {};
  if (!addr->first.empty()) s.Peer = addr->first;
  s.G = addr->second;
  return syncOutUntil(e, until, std::move(s));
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

// Stand-ins of engine helpers whose owners come later.

// The group code also queues members without a pairwise contact
// ("gpending") and keeps the held members' rows ("goldq") to send them
// once their devices can take them; here they are only counted.
Result<Engine::GroupSent> Engine::groupSendOld(const core::GroupState& g, const core::Body* fallback,
                                               const std::string& chat, const std::string& msg,
                                               const core::Body& b) {
  GroupSent sent;
  for (const auto& c : core::GroupPeers(acc_, g).contacts) {
    if (unreachLong(*c)) continue;
    const core::Body* body = &b;
    if (c->PeerLv > 0 && c->PeerLv < core::NeedLv(b.T)) {
      if (fallback != nullptr) {
        body = fallback;
      } else if (b.T == "vote" || b.T == "pclose") {
        continue;
      }
    }
    Status s = enqueueTo(*c, chat, msg, *body, 0);
    if (s) {
      ++sent.seen;
    } else if (s.error().Is(core::ErrPeerOld())) {
      ++sent.held;
    } else if (s.error().Is(ErrSendAfterSeal())) {
      return Fail(s.error());
    } else {
      Log("групповое сообщение участнику не ушло: " + s.error().Message());
    }
  }
  return sent;
}

// The group code also leaves out members unreachable for 30 days.
void Engine::groupSignal(const core::GroupState& g, int64_t until, const core::Body& b) {
  for (const auto& c : core::GroupPeers(acc_, g).contacts) {
    if (Status s = enqueueTo(*c, "", "", b, until); !s) Log("сигнал группового звонка не ушёл: " + s.error().Message());
  }
}

// The group code sends the copy to the account's other devices.
void Engine::ownSent(const std::string&, const core::Body&) {}

// The group code keeps the count for the message's seen state.
void Engine::trackSeen(const std::string&, const std::string&, int64_t) {}


Status Interim::syncHidden(Engine& e) {
  if (!e.acc_.Primary()) return {};
  std::vector<std::string> keys;
  for (const auto& [chat, prefs] : e.p_.Chats) {
    if (!prefs.Hidden) continue;
    if (auto addr = addrOf(e, chat); addr && !(addr->first.empty() && addr->second.empty())) {
      keys.push_back(core::SyncKey(addr->first, addr->second));
    }
  }
  core::Sync s;
  s.Op = "hidden";
  s.Chats = std::move(keys);
  return syncOut(e, std::move(s));
}

// The group code mirrors the group's state and meta here.
Status Interim::syncGroupState(Engine&, std::string_view) { return {}; }

// The group views add members, admin marks and the call state.
Group Interim::groupSnap(const Engine&, const core::GroupState& g) { return Group{g.ID, g.Name}; }

void Interim::closeBoxes(std::stop_token stop, const std::string& base, const store::RelaySettings& relay,
                         const std::vector<Outgoing>& rows, const std::vector<Secret>& secrets) {
  if (base.empty()) return;
  store::Client client = store::NewClient(base, relay);
  for (const Outgoing& r : rows) {
    if (stop.stop_requested()) return;
    (void)client.Put(stop, r.Box, r.Env);
  }
  for (const Secret& sec : secrets) {
    if (stop.stop_requested()) return;
    (void)client.BoxClose(stop, sec.view());
  }
}

}  // namespace zelvo::engine
