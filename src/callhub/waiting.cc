// Call waiting: a second contact's offer during an answered call, or during
// an own call nobody has answered yet, waits beside it instead of being
// answered busy. Everything here runs with the call mutex held.
#include "base/log.h"
#include "callhub/hub.h"

namespace zelvo::callhub {
void Hub::startWait(UnixMillis t, const Peer& peer, const core::CallSig& sig) {
  // A negative Age counts as 0. With t = 100000 and Age = 3000 the wait starts at 97000, so the
  // offer's age counts towards waitLimitMs in promoteWait.
  const int64_t age = sig.Age.count() > 0 ? sig.Age.count() : 0;
  c_.wait = WaitCall{peer, sig, t.Minus(age)};
  ui_.Log("waiting " + sig.ID);
  sendTo(peer.ID, sig.Dev, core::CallSig{.ID = sig.ID, .Op = "ring"});
  c_.evs.Push({.op = "waiting", .id = sig.ID, .name = peerName(peer)});
}

void Hub::dropWait(bool missed) {
  if (!c_.wait) return;
  WaitCall w = std::move(*c_.wait);
  c_.wait.reset();
  c_.evs.Push({.op = "waitingEnd", .id = w.sig.ID});
  if (missed) waitMissed(w);
}

void Hub::waitMissed(const WaitCall& w) {
  // busyNoted holds the latest id noted, so repeating this for the same call writes no second
  // note.
  if (c_.busyNoted == w.sig.ID) return;
  c_.busyNoted = w.sig.ID;
  go([this, contact = w.c.ID, id = w.sig.ID, at = w.at.count(),
      kind = w.sig.Kind == "video" ? "video" : "audio"](std::stop_token) {
    e_.CallEndedAt(contact, id, at, core::CallNote{.Kind = kind, .Missed = true});
  });
}

void Hub::promoteWait(UnixMillis t, const std::string& ended_id) {
  if (!c_.wait || c_.calls.Busy()) return;
  WaitCall w = std::move(*c_.wait);
  c_.wait.reset();
  keepEnd(ended_id);
  if (t.Since(w.at) <= o_.waitLimitMs) {
    ui_.Log("waiting -> incoming " + w.sig.ID);
    incoming(t, w.at, false, false, w.c, w.sig);
    return;
  }
  waitMissed(w);
}

void Hub::keepEnd(const std::string& ended_id) {
  CallEv ev{.op = "hangup"};
  if (const CallEv* last = c_.evs.LastEnd()) {
    ev.op = last->op;
    ev.reason = last->reason;
  }
  std::lock_guard lock(pg_.mu);
  // The end event is kept only while the page on show belongs to the ended call. pg_.mu is taken
  // inside the call mutex here, so code needing both must keep that order.
  if (pg_.key == "c:" + ended_id && pg_.n != 0) {
    c_.endPg = pg_.n;
    c_.endEv = std::move(ev);
  }
}

void Hub::declineWait() {
  // The caller must make sure that a call is waiting.
  WaitCall w = std::move(*c_.wait);
  c_.wait.reset();
  c_.other = w.sig.ID;
  c_.busyNoted = w.sig.ID;
  c_.evs.Push({.op = "waitingEnd", .id = w.sig.ID});
  sendTo(w.c.ID, w.sig.Dev, core::CallSig{.ID = w.sig.ID, .Op = "reject"});
  go([this, contact = w.c.ID, id = w.sig.ID, at = w.at.count(),
      kind = w.sig.Kind == "video" ? "video" : "audio"](std::stop_token) {
    e_.CallEndedAt(contact, id, at, core::CallNote{.Kind = kind, .Missed = true, .Why = "reject"});
  });
}

void Hub::answerWait(UnixMillis t) {
  WaitCall w = std::move(*c_.wait);
  // Cleared before the current call is ended, so that a promoteWait reached from there finds
  // nothing and the call is not started twice.
  c_.wait.reset();
  if (c_.calls.Busy()) {
    c_.calls.Cur->End("hangup", t);
    sendPeer("hangup", "");
    callFinished(t);
  }
  c_.answerPending = w.sig.ID;
  incoming(t, w.at, false, false, w.c, w.sig);
  c_.evs.Kick();
}

}  // namespace zelvo::callhub
