// One-to-one call signalling: outgoing calls, received signals, answering,
// declining, the device rules for a callee with several devices, crossing
// offers, and the note each call leaves.
#include <algorithm>

#include "base/log.h"
#include "callhub/hub.h"
#include "i18n/err.h"
#include "store/turn_creds.h"

namespace zelvo::callhub {
namespace {

std::string noteKind(const std::string& kind) { return kind == "video" ? "video" : "audio"; }

}  // namespace

// ---- starting ----

void Hub::CallStart(const std::string& contact, const std::string& kind) {
  std::optional<Peer> peer = e_.Contact(contact);
  if (!peer) return;
  const int64_t devices = e_.CallDevices(contact);
  if (devices == 0) {
    ui_.Toast(errTx(i18n::E("err.fanout.phoneOnly")));
    return;
  }
  std::string id;
  {
    std::lock_guard lock(c_.mu);
    Result<core::CallState*> st = c_.calls.Outgoing(contact, kind, now());
    if (st) {
      id = (*st)->ID;
      c_.peer = *peer;
      c_.offer.clear();
      c_.keys.reset();
      c_.evs.Clear();
      c_.dev = {};
      c_.devSet = false;
      c_.n = devices;
      c_.gone.clear();
      c_.rang.clear();
    }
  }
  if (id.empty()) {  // a call is live
    ui_.Toast(tx("call.toast.busy"));
    return;
  }
  openPage(id);
}

void Hub::CallStartFromLog(const std::string& contact, const std::string& kind) {
  if (e_.ChatHidden(contact)) {
    ui_.Toast(errTx(i18n::E("err.chat.hidden")));
    return;
  }
  CallStart(contact, kind);
}

std::optional<store::TurnCreds> Hub::fetchTurn(std::stop_token job_stop) {
  // The fetch gives up after turnWait, or when the hub stops.
  auto limit = std::make_shared<std::stop_source>();
  const Scheduler::TimerId timer = scheduler_->After(o_.turnWait, [limit] { limit->request_stop(); });
  Result<store::TurnCreds> turn;
  {
    std::stop_callback on_stop(job_stop, [limit] { limit->request_stop(); });
    turn = e_.Turn(limit->get_token());
  }
  scheduler_->Cancel(timer);
  if (turn) turn = store::TidyTurnCreds(std::move(*turn));
  if (!turn) {
    Log("TURN: " + turn.error().Message());
    return std::nullopt;
  }
  return std::move(*turn);
}

void Hub::openPage(const std::string& call_id) {
  const int64_t n = newPage("c:" + call_id);
  go([this, n](std::stop_token job_stop) {
    if (std::optional<store::TurnCreds> turn = fetchTurn(job_stop)) {
      std::lock_guard lock(c_.mu);
      c_.turn = std::move(*turn);
    }
    showPage(kCallPagePath, n);
  });
}

// ---- receiving ----

void Hub::OnCallSig(const Peer& peer, const core::CallSig& sig) {
  std::lock_guard lock(c_.mu);
  const UnixMillis t = now();
  ui_.Log("sig " + sig.Op + " " + sig.ID + " pending=" + c_.answerPending);
  if (sig.Op == "offer") {
    onOffer(t, peer, sig);
  } else if (sig.Op == "answer") {
    onAnswer(t, peer, sig);
  } else if (sig.Op == "elsewhere") {
    onElsewhere(t, sig);
  } else if (sig.Op == "busy" || sig.Op == "ring" || sig.Op == "hangup" || sig.Op == "reject") {
    onPeerSig(t, peer, sig);
  }
}

void Hub::onOffer(UnixMillis t, const Peer& peer, const core::CallSig& sig) {
  auto& cur = c_.calls.Cur;
  if ((cur && cur->ID == sig.ID) || (c_.wait && c_.wait->sig.ID == sig.ID)) return;
  if (c_.other == sig.ID) {
    if (c_.answerPending == sig.ID) c_.answerPending.clear();
    return;
  }
  if (c_.declinePending == sig.ID) {
    c_.declinePending.clear();
    sendTo(peer.ID, sig.Dev, core::CallSig{.ID = sig.ID, .Op = "reject"});
    go([this, contact = peer.ID, id = sig.ID, kind = noteKind(sig.Kind)](std::stop_token) {
      e_.CallEndedAt(contact, id, 0, core::CallNote{.Kind = kind, .Missed = true, .Why = "reject"});
    });
    return;
  }
  // A sender's clock ahead of ours gives a negative age; it counts as fresh.
  const auto age = std::max(sig.Age, std::chrono::milliseconds(0));
  const core::Crossing x = c_.calls.Crossed(sig.ID, peer.ID, age);
  const bool theirs = x.Crossed && x.IncomingWins;
  if (theirs) {
    if (cur->Phase != core::kCallEnded) cur->End("crossed", t);
    ui_.Log("crossed: уступаю " + cur->ID);
  }
  if (!x.Crossed && canWait(peer)) {
    startWait(t, peer, sig);
    return;
  }
  incoming(t, t, theirs, x.Crossed, peer, sig);
}

void Hub::incoming(UnixMillis t, UnixMillis created, bool answer_now, bool crossed, const Peer& peer,
                   const core::CallSig& sig) {
  core::CallState* st = c_.calls.Incoming(sig.ID, peer.ID, sig.Kind, t);
  if (st == nullptr) {
    sendTo(peer.ID, sig.Dev, core::CallSig{.ID = sig.ID, .Op = "busy"});
    if (!crossed) busyMissed(peer.ID, sig);
    return;
  }
  st->Created = created.count();
  // The new call owns the page state from here on: whatever the last call
  // left goes.
  wipeKeys();
  c_.evs.Clear();
  c_.peer = peer;
  c_.offer.clear();
  c_.dev = sig.Dev;
  c_.devSet = false;
  c_.n = 0;
  c_.gone.clear();
  c_.rang.clear();
  Result<core::CallKeyPair> keys = st->CalleeKeys(sig.EK, sig.PK, strict(peer, sig));
  if (!keys) {
    st->End("net", t);
    if (answer_now) c_.evs.Push({.op = "hangup", .reason = "net"});
    sendTo(peer.ID, sig.Dev, core::CallSig{.ID = sig.ID, .Op = "hangup", .Reason = "net"});
    if (c_.answerPending == sig.ID) c_.answerPending.clear();
    callFinished(t);
    return;
  }
  Log("звонок ключи v" + std::to_string(st->V));
  c_.offer = sig.SDP;
  c_.keys = KeysOut::From(std::move(*keys), 1);
  if (c_.answerPending == sig.ID || answer_now) {
    c_.answerPending.clear();
    sendTo(peer.ID, sig.Dev, core::CallSig{.ID = sig.ID, .Op = "ring", .Reason = "answering"});
    go([this](std::stop_token) { Accept(); });
    return;
  }
  sendTo(peer.ID, sig.Dev, core::CallSig{.ID = sig.ID, .Op = "ring"});
  c_.ringing = true;
  ui_.Incoming(sig.ID, peerName(peer), sig.Kind, !peer.Hidden && peer.Trust != 1, !e_.InGroupCall().empty());
}

void Hub::onAnswer(UnixMillis t, const Peer& peer, const core::CallSig& sig) {
  core::CallState* cur = curOf(sig.ID, peer.ID);
  if (cur == nullptr || !cur->Out || cur->Phase == core::kCallEnded) return;
  if (c_.devSet) {
    // Another device of the callee answered first: this one is told so.
    if (sig.Dev != c_.dev) sendTo(peer.ID, sig.Dev, core::CallSig{.ID = sig.ID, .Op = "hangup", .Reason = "elsewhere"});
    return;
  }
  c_.dev = sig.Dev;
  c_.devSet = true;
  Result<core::CallKeyPair> keys = cur->CallerKeys(sig.EK, sig.PC, strict(peer, sig));
  if (!keys) {
    cur->End("net", t);
    c_.evs.Push({.op = "hangup", .reason = "net"});
    core::CallSig s{.ID = sig.ID, .Op = "hangup", .Reason = "net"};
    go([this, contact = peer.ID, s](std::stop_token) { (void)e_.SendCall(contact, s); });
    callFinished(t);
    return;
  }
  Log("звонок ключи v" + std::to_string(cur->V));
  cur->OnSig("answer", "", t);
  c_.evs.Push({.op = "answer", .sdp = sig.SDP, .keys = KeysOut::From(std::move(*keys), 0)});
}

void Hub::onElsewhere(UnixMillis t, const core::CallSig& sig) {
  c_.other = sig.ID;
  if (c_.answerPending == sig.ID) c_.answerPending.clear();
  if (c_.wait && c_.wait->sig.ID == sig.ID) {
    dropWait(false);
    return;
  }
  auto& cur = c_.calls.Cur;
  if (cur && cur->ID == sig.ID && !cur->Out && cur->Phase == core::kCallRinging) {
    // The device that took the call writes its note.
    cur->End("elsewhere", t);
    c_.ringing = false;
    ui_.StopRing(false, sig.ID);
  }
}

void Hub::onPeerSig(UnixMillis t, const Peer& peer, const core::CallSig& sig) {
  if (c_.wait && c_.wait->sig.ID == sig.ID) {
    if (sig.Op == "hangup" && peer.ID == c_.wait->c.ID && sig.Dev == c_.wait->sig.Dev) {
      dropWait(sig.Reason != "elsewhere");
    }
    return;
  }
  core::CallState* cur = curOf(sig.ID, peer.ID);
  if (cur == nullptr) return;
  if ((!cur->Out || c_.devSet) && sig.Dev != c_.dev) return;
  if (!cur->Out && sig.Op == "hangup" && sig.Reason == "elsewhere") {
    // The caller took the call to another device of this account.
    cur->End("elsewhere", t);
    c_.evs.Push({.op = "hangup", .reason = "elsewhere"});
    c_.ringing = false;
    ui_.StopRing(false, sig.ID);
    return;
  }
  if (cur->Out && !c_.devSet) {
    if (sig.Op == "ring") c_.rang.insert(sig.Dev);
    if ((sig.Op == "busy" || sig.Op == "hangup") && c_.n > 1) {
      c_.gone.insert(sig.Dev);
      if (static_cast<int64_t>(c_.gone.size()) < c_.n) {
        if (!allRangGone()) return;  // a device still rings
        endLater(sig.ID, sig.Op, sig.Reason);
        return;
      }
    }
  }
  applySig(t, sig.Op, sig.Reason);
}

void Hub::applySig(UnixMillis t, const std::string& op, const std::string& reason) {
  core::CallState& cur = *c_.calls.Cur;
  cur.OnSig(op, reason, t);
  c_.evs.Push({.op = op, .reason = reason});
  if (cur.Phase == core::kCallEnded) callFinished(t);
}

bool Hub::allRangGone() const {
  return std::ranges::all_of(c_.rang, [this](core::DevID d) { return c_.gone.contains(d); });
}

void Hub::endLater(const std::string& id, const std::string& op, const std::string& reason) {
  std::lock_guard grace(graceMu_);
  auto slot = std::make_shared<Scheduler::TimerId>(0);
  *slot = scheduler_->After(o_.grace, [this, id, op, reason, slot] {
    {
      std::lock_guard g(graceMu_);
      graceTimers_.erase(*slot);
    }
    std::lock_guard lock(c_.mu);
    const auto& cur = c_.calls.Cur;
    if (!cur || cur->ID != id || !cur->Out || c_.devSet || cur->Phase == core::kCallEnded) return;
    if (!allRangGone()) return;
    applySig(now(), op, reason);
  });
  graceTimers_.insert(*slot);
}

// ---- the user's answers ----

void Hub::Accept() {
  std::unique_lock lock(c_.mu);
  auto& cur = c_.calls.Cur;
  if (cur && !cur->Out && cur->Phase == core::kCallAnswered) {
    const std::string id = cur->ID;
    lock.unlock();
    reopen("c:" + id, kCallPagePath);
    return;
  }
  if (!cur || cur->Out || cur->Phase != core::kCallRinging) {
    lock.unlock();
    ui_.Log("accept: нет входящего");
    return;
  }
  const std::string id = cur->ID;
  ui_.Log("accept " + id);
  cur->Accept(now());
  c_.ringing = false;
  go([this, contact = cur->Contact, id, kind = cur->Kind](std::stop_token) { e_.CallAnswered(contact, id, kind); });
  lock.unlock();
  ui_.StopRing(false, id);
  // Answering a one-to-one call ends every group ring and call: an
  // invitation still ringing is declined (own devices are told), and a group
  // call in progress is left, its page getting "end". The call mutex is
  // released by now, as the group mutex is never taken inside it.
  GroupDecline();
  leaveGroup(false);
  openPage(id);
}

void Hub::Decline() {
  std::lock_guard lock(c_.mu);
  declineRinging(now());
}

bool Hub::declineRinging(UnixMillis t) {
  auto& cur = c_.calls.Cur;
  if (!cur || cur->Out || cur->Phase != core::kCallRinging) return false;
  cur->End("reject", t);
  sendPeer("reject", "");
  callFinished(t);
  return true;
}

bool Hub::InOneToOne() {
  std::lock_guard lock(c_.mu);
  return c_.calls.Busy();
}

// ---- helpers ----

void Hub::sendTo(const std::string& contact, core::DevID dev, core::CallSig sig) {
  go([this, contact, dev, sig = std::move(sig)](std::stop_token) { (void)e_.SendCallTo(contact, dev, sig); });
}

void Hub::sendPeer(const std::string& op, const std::string& reason) {
  const core::CallState& cur = *c_.calls.Cur;
  core::CallSig s{.ID = cur.ID, .Op = op, .Reason = reason};
  if (!cur.Out || c_.devSet) {
    sendTo(cur.Contact, c_.dev, std::move(s));
    return;
  }
  go([this, contact = cur.Contact, s = std::move(s)](std::stop_token) { (void)e_.SendCall(contact, s); });
}

void Hub::callFinished(UnixMillis t) {
  const core::CallState& cur = *c_.calls.Cur;
  c_.ringing = false;
  ui_.StopRing(false, cur.ID);
  // Keys of an ended call serve nobody; the page has had its copy.
  wipeKeys();
  if (cur.Reason == "elsewhere") {
    promoteWait(t, cur.ID);
    return;
  }
  if (std::optional<core::CallNote> note = cur.Note()) {
    const int64_t start = (!cur.Out || cur.Sent == 0) ? cur.Created : cur.Sent;
    go([this, contact = cur.Contact, id = cur.ID, start, note = *note](std::stop_token) {
      e_.CallEndedAt(contact, id, start, note);
    });
  }
  promoteWait(t, cur.ID);
}

void Hub::busyMissed(const std::string& contact, const core::CallSig& sig) {
  if (c_.busyNoted == sig.ID) return;
  c_.busyNoted = sig.ID;
  go([this, contact, id = sig.ID, kind = noteKind(sig.Kind)](std::stop_token) {
    e_.CallEndedAt(contact, id, 0, core::CallNote{.Kind = kind, .Missed = true});
  });
}

bool Hub::canWait(const Peer& peer) const {
  const auto& cur = c_.calls.Cur;
  return !c_.wait && cur && cur->Contact != peer.ID &&
         (cur->Phase == core::kCallAnswered || cur->Phase == core::kCallOutgoing);
}

// Version-2 keys are required from every device but an unupgraded phone
// talking to a phone; a desktop is always linked, so it always requires them.
bool Hub::strict(const Peer& peer, const core::CallSig& sig) {
  return peer.PQ == "pq" || sig.Dev.v != 0 || e_.Linked();
}

std::string Hub::peerName(const Peer& peer) const {
  return peer.Hidden ? tx("lbl.call.hiddenChat") : peer.Name;
}

core::CallState* Hub::curOf(const std::string& id, const std::string& contact) {
  auto& cur = c_.calls.Cur;
  return cur && cur->ID == id && cur->Contact == contact ? &*cur : nullptr;
}

void Hub::wipeKeys() {
  c_.keys.reset();
  c_.evs.WipeKeys();
}

std::map<std::string, std::string> Hub::callTexts() const {
  static constexpr std::string_view kKeys[] = {
      "speaker", "camera",    "flip",     "mic",   "calling",    "connecting", "ringingThere", "reconnecting",
      "ended",   "hangup",    "reject",   "busy",  "missed",     "offline",    "offlineWeb",   "net",
      "nomic",   "nocam",     "unverified", "web", "hold",       "resume",     "peerHold",     "elsewhere",
      "safety",  "endCall",   "waiting",  "waitAnswer", "waitDecline"};
  std::map<std::string, std::string> out;
  for (std::string_view k : kKeys) out.emplace(std::string(k), tx("call." + std::string(k)));
  return out;
}

}  // namespace zelvo::callhub
