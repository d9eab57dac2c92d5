#include "engine/interim.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "base/encoding.h"
#include "base/log.h"
#include "core/errors.h"
#include "crypto/hash.h"
#include "engine/engine.h"
#include "engine/errors.h"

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

// Of the own-device records only a text note copied from another own
// device is applied yet; the own-device sync code applies every record.
std::function<void()> Interim::receiveOwn(Engine& e, bool, core::Body& body) {
  if (body.T != "sync" || !body.Sync || body.Sync->Op != "sent" || !body.Sync->Msg) return {};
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

std::function<void()> Interim::receiveGroup(Engine&, core::Contact&, core::Body&) { return {}; }

void Interim::holdEnv(Engine&, ByteView, int64_t, const Error& err) {
  Log("сообщение с неизвестного устройства пропущено: " + err.Message());
}

// Sends a body to a contact and copies it to the own devices.
Status Engine::sendAll(core::Contact& c, const core::Body& b) {
  const bool settles = b.T == "text" || b.T == "photo" || b.T == "round" || b.T == "voice";
  if (Status s = enqueueTo(c, "", settles ? b.ID : "", b, 0); !s) return s;
  core::Sync sent;
  sent.Op = "sent";
  sent.Msg = b;
  if (Status s = syncChat(c.ID, std::move(sent)); !s) Log("копия моим устройствам не ушла: " + s.error().Message());
  return {};
}

// A chat's record for the own devices, named by the chat's
// device-independent key.
Status Engine::syncChatUntil(const std::string& chat, int64_t until, core::Sync sync) {
  if (cp(chat).Hidden) return {};
  if (chat.size() == 33 && chat[0] == 'g') {
    const std::string_view id = std::string_view(chat).substr(1);
    const bool known = std::any_of(acc_.Groups.begin(), acc_.Groups.end(), [&](const auto& g) { return g->ID == id; });
    if (!known) return {};
    sync.G = std::string(id);
  } else if (chat != kSelfChat) {
    std::shared_ptr<core::Contact> c = acc_.ContactByID(chat);
    if (!c || c->Pending()) return {};
    sync.Peer = c->Peer.Sign;
  }
  core::Body b = core::NewBody("sync", clock_.Now());
  b.Sync = std::move(sync);
  return toOwnUntil(until, b);
}

// Group texts and timers are refused until the group code sends member by
// member.
Status Engine::sendGroupText(std::string_view, std::string_view, std::string_view, bool, bool) {
  return Fail(ErrGroupNone());
}
Status Engine::setGroupTimer(std::string_view, int64_t) { return Fail(ErrGroupNone()); }
// The group code sends the group's read marks.
void Engine::markGroupOpened(std::string_view) {}

namespace {
std::string MediaKey(const std::string& chat, const std::string& msg) {
  const std::string label = "zelvo-media/" + chat + "/" + msg;
  const auto digest = crypto::Sha256(AsBytes(label));
  return "media-" + Hex(ByteView(digest.data(), digest.size()));
}
}  // namespace

// The media records as the media code keeps them: the plain bytes, raw.
Status Engine::putMedia(const std::string& chat, const std::string& msg, ByteView bytes) {
  return st_->PutRaw(MediaKey(chat, msg), bytes);
}
Result<std::optional<Bytes>> Engine::getMedia(const std::string& chat, const std::string& msg) const {
  return st_->GetRaw(MediaKey(chat, msg));
}
void Engine::delMedia(const std::string& chat, const std::string& msg) { (void)st_->Delete(MediaKey(chat, msg)); }

// The clean-ups of the planned messages, group queues, deletion memory,
// held envelopes, contact requests, invite boxes, group calls and
// unreachable contacts: nothing is kept by this code yet that could age.
std::vector<std::string> Engine::sendPlanned() { return {}; }
void Engine::prunePending() {}
void Engine::pruneOld() {}
void Engine::pruneGone() {}
void Engine::pruneHeld() {}
bool Engine::expireAsked() { return false; }
bool Engine::pruneRequests() { return false; }
void Engine::closeInviteBoxes() {}
std::vector<std::string> Engine::sweepCalls() { return {}; }
std::vector<std::string> Engine::sweepUnreach() { return {}; }
void Engine::dropGone(const std::vector<std::string>&) {}
// Forgets the chat of a contact that was dropped; the contact code also
// removes its settings, outbox rows and stored chat.
void Engine::dropLocal(const std::string& contact) { chats_.erase(contact); }

}  // namespace zelvo::engine
