// The one-to-one call page's routes. Every answer has status 200; the fixed
// answers are written byte for byte, the others as JSON and a newline.
#include <optional>

#include "base/json.h"
#include "base/json_value.h"
#include "base/log.h"
#include "callhub/hub.h"
#include "callhub/poll_wait.h"
#include "callhub/route_replies.h"

namespace zelvo::callhub {
namespace {

using namespace replies;

constexpr std::string_view kGone = R"({"error":"gone"})";
constexpr std::string_view kAct = R"({"error":"act"})";

// The handlers test with a plain "greater than", so a body of exactly 65,536 bytes still passes.
constexpr size_t kSdpCap = 64 * 1024;
constexpr size_t kSmallCap = 4 * 1024;

struct SdpBody {
  std::string sdp;
  std::string id;
  static constexpr auto JsonFields() { return std::tuple{json::F("sdp", &SdpBody::sdp), json::F("id", &SdpBody::id)}; }
};
struct EndBody {
  std::string reason;
  std::string id;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("reason", &EndBody::reason), json::F("id", &EndBody::id)};
  }
};
struct WaitingBody {
  std::string act;
  std::string id;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("act", &WaitingBody::act), json::F("id", &WaitingBody::id)};
  }
};

struct WaitingOut {
  std::string id;
  std::string name;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("id", &WaitingOut::id), json::F("name", &WaitingOut::name)};
  }
};

// The page's starting record.
struct StateOut {
  std::string id;
  std::string role;
  std::string kind;
  std::string name;
  std::string code;
  bool web = false;
  int64_t trust = 0;
  bool direct = false;
  std::optional<store::TurnCreds> turn;
  std::string offer;
  std::map<std::string, std::string> texts;
  std::string lang;
  std::string theme;
  std::optional<WaitingOut> waiting;
  std::optional<KeysOut> keys;
  static constexpr auto JsonFields() {
    // Only `waiting` and `keys` carry the omit flag; the other fields are written even when they
    // are empty.
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("id", &StateOut::id),         json::F("role", &StateOut::role),
                      json::F("kind", &StateOut::kind),     json::F("name", &StateOut::name),
                      json::F("code", &StateOut::code),     json::F("web", &StateOut::web),
                      json::F("trust", &StateOut::trust),   json::F("direct", &StateOut::direct),
                      json::F("turn", &StateOut::turn),     json::F("offer", &StateOut::offer),
                      json::F("texts", &StateOut::texts),   json::F("lang", &StateOut::lang),
                      json::F("theme", &StateOut::theme),   json::F("waiting", &StateOut::waiting, o),
                      json::F("keys", &StateOut::keys, o)};
  }
};

struct EventsOut {
  std::vector<CallEv> events;
  static constexpr auto JsonFields() { return std::tuple{json::F("events", &EventsOut::events)}; }
};

}  // namespace

void Hub::routes() {
  mux_.emplace("/api/state", &Hub::apiState);
  mux_.emplace("/api/sdp", &Hub::apiSdp);
  mux_.emplace("/api/events", &Hub::apiEvents);
  mux_.emplace("/api/connected", &Hub::apiConnected);
  mux_.emplace("/api/log", &Hub::apiLog);
  mux_.emplace("/api/end", &Hub::apiEnd);
}

void Hub::waitRoutes() { mux_.emplace("/api/waiting", &Hub::apiWaiting); }

// Gives the page everything it needs to start. The relay setting is read before the lock, so that
// engine call does not run under the call mutex.
void Hub::apiState(Response& resp, const Request& req) {
  const bool relay_only = e_.ForceRelay();
  std::lock_guard lock(c_.mu);
  // Staleness is tested before the call itself, so a page left over from another call gets the
  // "stale" mark too and not just "ended".
  if (staleKey(req, curKey())) {
    resp.Write("{\"ended\":true,\"stale\":true}\n");
    return;
  }
  auto& cur = c_.calls.Cur;
  if (!cur || cur->Phase == core::kCallEnded) {
    resp.Write("{\"ended\":true}\n");
    return;
  }
  alive(now());
  StateOut s;
  s.id = cur->ID;
  s.role = cur->Out ? "caller" : "callee";
  s.kind = cur->Kind;
  s.name = peerName(c_.peer);
  s.code = c_.peer.Code;
  s.web = c_.peer.Web;
  s.trust = c_.peer.Trust;
  // All three conditions must hold: a contact with Direct set but trust 2 gets false, and so does
  // any contact while the relay is forced.
  s.direct = c_.peer.Direct && c_.peer.Trust == 1 && !relay_only;
  s.turn = c_.turn;
  s.offer = c_.offer;
  s.texts = callTexts();
  s.lang = lang_ ? lang_() : "ru";
  s.theme = themeNow();
  // A page that loads while a second call is waiting learns of it here, without needing an event.
  if (c_.wait) s.waiting = WaitingOut{c_.wait->sig.ID, peerName(c_.wait->c)};
  // The callee's keys go to the first state answer and to no other.
  if (!cur->Out && c_.keys) s.keys = std::exchange(c_.keys, std::nullopt);
  WriteJson(resp, s);
}

// Turns the page's SDP into an offer or answer signal. The signal and its destination are built
// under the call mutex and sent after it is released, so polls and other routes need not wait for
// the send.
void Hub::apiSdp(Response& resp, const Request& req) {
  if (req.body.size() > kSdpCap) {
    resp.Write(kTooBig);
    return;
  }
  const SdpBody body = lenient<SdpBody>(req.body);
  std::optional<core::CallSig> sig;
  std::string contact;
  bool all = false;
  core::DevID dev;
  {
    std::lock_guard lock(c_.mu);
    if (staleKey(req, curKey())) {
      resp.Write("{\"error\":\"stale\"}\n");
      return;
    }
    const UnixMillis t = now();
    alive(t);
    auto& cur = c_.calls.Cur;
    // An empty id stands for the current call. The call must still have its EK, because the signal
    // carries that key's public half.
    if (cur && cur->EK && (body.id.empty() || body.id == cur->ID)) {
      core::CallSig s;
      s.ID = cur->ID;
      s.Op = cur->Out ? "offer" : "answer";
      s.Kind = cur->Kind;
      s.SDP = body.sdp;
      s.EK = Bytes(cur->EK->PublicKey().begin(), cur->EK->PublicKey().end());
      if (cur->Out) s.PK = cur->OfferPK();
      if (!cur->Out) s.PC = cur->PC;
      // The offer is marked only while `Sent` is 0, so a later offer for a call already marked
      // does not move the mark. This happens before the send, and a failed send does not undo it.
      if (cur->Out && cur->Sent == 0) cur->OfferSent(t);
      sig = std::move(s);
      contact = cur->Contact;
      // An offer goes to the contact as a whole until a device is set. After that, and for each
      // answer, it goes to `c_.dev` alone.
      all = cur->Out && !c_.devSet;
      dev = c_.dev;
    }
  }
  if (!sig) {
    resp.Write(kGone);
    return;
  }
  const Status sent = all ? e_.SendCall(contact, *sig) : e_.SendCallTo(contact, dev, *sig);
  if (!sent) {
    resp.Write("{\"error\":\"net\"}\n");
    return;
  }
  resp.Write(kOk);
}

// A long poll: it answers as soon as there are events above `after`, when the wait times out, or
// when the page turns out to be stale. A cancelled request ends without an answer.
void Hub::apiEvents(Response& resp, const Request& req) {
  const int64_t after = AfterOf(req);
  // Made once, outside the loop, so a wake that brings no event for this page does not start the
  // waiting time again.
  const PollWait wait(*scheduler_, o_.poll, req.cancel);
  bool counted = false;
  for (;;) {
    std::vector<CallEv> evs;
    std::shared_ptr<Gate> gate;
    {
      std::lock_guard lock(c_.mu);
      if (staleKey(req, curKey())) {
        if (std::optional<CallEv> last = endedFor(req)) {
          // The final event is renumbered to follow what the page has already seen: with `after` 7
          // it becomes 8, so the page takes it as new.
          last->seq = after + 1;
          WriteJson(resp, EventsOut{{std::move(*last)}});
        } else {
          resp.Write(kStale);
        }
        break;
      }
      // The loop can pass here many times, but one request counts as one poll. The flag also tells
      // the end of the method whether there is a count to take back.
      if (!counted) {
        counted = true;
        ++c_.polls;
        alive(now());
      }
      // Checked before the events are taken, so that keys never leave
      // with a poll that nobody reads.
      if (req.cancel.stop_requested()) break;
      evs = c_.evs.TakeAfter(after);
      // Taken under the same lock as the events. A push after the unlock opens this very gate, so
      // the wait below cannot miss it; a gate fetched later could already be the next one.
      gate = c_.evs.Current();
    }
    if (!evs.empty()) {
      WriteJson(resp, EventsOut{std::move(evs)});
      break;
    }
    // Tested after the events, so one that arrives right at the deadline is still delivered.
    if (wait.TimedOut()) {
      resp.Write(kNoEvents);
      break;
    }
    gate->Wait(wait.Token());
    if (req.cancel.stop_requested()) break;
  }
  // Every way out of the loop ends here, so a counted poll is always taken off again. A poll found
  // stale on its first pass was never counted.
  if (counted) {
    std::lock_guard lock(c_.mu);
    --c_.polls;
    alive(now());
  }
}

void Hub::apiConnected(Response& resp, const Request& req) {
  {
    std::lock_guard lock(c_.mu);
    // A stale page gets the same answer as a current one, but does not keep the call alive.
    if (c_.calls.Cur && !staleKey(req, curKey())) alive(now());
  }
  resp.Write(kEmpty);
}

void Hub::apiLog(Response& resp, const Request& req) {
  // A body that is too big, unreadable or not an object is dropped without an error. What is
  // logged is the parsed value written out again, not the raw bytes.
  if (req.body.size() <= kLogCap) {
    Result<json::Value> v = json::Parse(req.body);
    if (v && v->is_object()) Log("звонок " + json::Serialize(*v));
  }
  resp.Write(kEmpty);
}

void Hub::apiEnd(Response& resp, const Request& req) {
  if (req.body.size() > kSmallCap) {
    resp.Write(kEmpty);
    return;
  }
  const EndBody body = lenient<EndBody>(req.body);
  // The page's reason goes to the log only; the call and the peer get "hangup" whatever it says.
  ui_.Log("end " + body.reason);
  {
    std::lock_guard lock(c_.mu);
    auto& cur = c_.calls.Cur;
    // A call that has already ended is skipped, so a repeated request does not send the peer a
    // second hangup. As in the SDP route, an empty id means the current call.
    if (cur && cur->Phase != core::kCallEnded && (body.id.empty() || body.id == cur->ID) &&
        !staleKey(req, curKey())) {
      const UnixMillis t = now();
      cur->End("hangup", t);
      sendPeer("hangup", "");
      callFinished(t);
    }
  }
  resp.Write(kEmpty);
}

void Hub::apiWaiting(Response& resp, const Request& req) {
  // An oversized body is treated as an empty one. Its empty id then matches no waiting call that
  // has an ID, so the page gets `kGone` and not `kTooBig`.
  const WaitingBody body = req.body.size() > kSmallCap ? WaitingBody{} : lenient<WaitingBody>(req.body);
  std::lock_guard lock(c_.mu);
  // The id in the body names the waiting call, but staleness is judged by the current call, since
  // it is that call's page that asks.
  if (!c_.wait || body.id != c_.wait->sig.ID || stalePage(req, c_.calls.Cur ? c_.calls.Cur->ID : "")) {
    resp.Write(kGone);
    return;
  }
  const UnixMillis t = now();
  if (body.act == "answer") {
    answerWait(t);
  } else if (body.act == "decline") {
    declineWait();
  } else {
    // An unknown act leaves the waiting call as it is, so the page can still answer or decline it.
    resp.Write(kAct);
    return;
  }
  alive(t);
  resp.Write(kOk);
}

}  // namespace zelvo::callhub
