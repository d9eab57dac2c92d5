// The group call page's routes. Every answer has status 200; the fixed
// answers are written byte for byte, the others as JSON and a newline. The
// group mutex is held only to read state, test staleness and take events;
// never while the engine is called or a poll waits.
#include <charconv>

#include "base/encoding.h"
#include "base/json.h"
#include "base/json_value.h"
#include "base/log.h"
#include "callhub/hub.h"
#include "callhub/poll_wait.h"
#include "callhub/route_replies.h"

namespace zelvo::callhub {
namespace {

using namespace replies;

constexpr std::string_view kErrStale = R"({"error":"stale","stale":true})";
constexpr std::string_view kEndedStale = "{\"ended\":true,\"stale\":true}\n";
constexpr std::string_view kEnded = "{\"ended\":true}\n";

constexpr size_t kSeatCap = 8 * 1024;

// {kid, peers, tags} of "joined" and {peers, tags} of "peers".
struct SeatsBody {
  int64_t kid = 0;
  std::vector<int64_t> peers;
  std::map<std::string, std::string> tags;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("kid", &SeatsBody::kid), json::F("peers", &SeatsBody::peers),
                      json::F("tags", &SeatsBody::tags)};
  }
};

// The page's starting record. The mailbox secret is not in it: the page
// asks "/api/gcall/box" only when it must join with it.
struct GStateOut {
  std::string group;
  std::string name;
  std::string room;
  std::string kind;
  std::string sfu;
  std::optional<store::TurnCreds> turn;
  std::map<std::string, std::string> texts;
  std::string lang;
  std::string theme;
  std::string tag;
  bool relay = false;
  std::string me;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("group", &GStateOut::group), json::F("name", &GStateOut::name),
                      json::F("room", &GStateOut::room),   json::F("kind", &GStateOut::kind),
                      json::F("sfu", &GStateOut::sfu),     json::F("turn", &GStateOut::turn),
                      json::F("texts", &GStateOut::texts), json::F("lang", &GStateOut::lang),
                      json::F("theme", &GStateOut::theme), json::F("tag", &GStateOut::tag),
                      json::F("relay", &GStateOut::relay), json::F("me", &GStateOut::me)};
  }
};

struct TagOut {
  std::string tag;
  static constexpr auto JsonFields() { return std::tuple{json::F("tag", &TagOut::tag)}; }
};
struct ErrorOut {
  std::string error;
  static constexpr auto JsonFields() { return std::tuple{json::F("error", &ErrorOut::error)}; }
};

struct GEventsOut {
  std::vector<GroupEv> events;
  static constexpr auto JsonFields() { return std::tuple{json::F("events", &GEventsOut::events)}; }
};

}  // namespace

// Only keys written as a decimal key ID name a seat; others are dropped.
std::map<int64_t, std::string> SeatTags(const std::map<std::string, std::string>& tags) {
  std::map<int64_t, std::string> out;
  for (const auto& [k, tag] : tags) {
    if (k.empty() || k.size() > 18 || k.find_first_not_of("0123456789") != std::string::npos) continue;
    int64_t kid = 0;
    std::from_chars(k.data(), k.data() + k.size(), kid);
    out[kid] = tag;
  }
  return out;
}

void Hub::groutes() {
  mux_.emplace("/api/gcall/state", &Hub::apiGState);
  mux_.emplace("/api/gcall/box", &Hub::apiGBox);
  mux_.emplace("/api/gcall/seat", &Hub::apiGSeat);
  mux_.emplace("/api/gcall/joined", &Hub::apiGJoined);
  mux_.emplace("/api/gcall/peers", &Hub::apiGPeers);
  mux_.emplace("/api/gcall/events", &Hub::apiGEvents);
  mux_.emplace("/api/gcall/log", &Hub::apiGLog);
  mux_.emplace("/api/gcall/end", &Hub::apiGEnd);
}

void Hub::apiGState(Response& resp, const Request& req) {
  GStateOut s;
  {
    std::lock_guard lock(g_.mu);
    if (staleKey(req, g_.g.empty() ? "" : "g:" + g_.g)) {
      resp.Write(kEndedStale);
      return;
    }
    s.group = g_.g;
    s.room = g_.room;
    s.kind = g_.kind;
    s.turn = g_.turn;
  }
  std::optional<GroupView> view = e_.Group(s.group);
  if (s.group.empty() || s.room.empty() || !view || e_.InGroupCall() != s.group) {
    resp.Write(kEnded);
    return;
  }
  s.name = view->Hidden ? tx("lbl.gcall.audio") : view->Name;
  s.sfu = sfuURL().value_or("");
  s.texts = gcallTexts();
  s.lang = lang_ ? lang_() : "ru";
  s.theme = themeNow();
  s.tag = e_.GroupSeatTag();
  s.relay = e_.ForceRelay();
  s.me = e_.MyName();
  WriteJson(resp, s);
}

void Hub::apiGBox(Response& resp, const Request& req) {
  std::string group;
  {
    std::lock_guard lock(g_.mu);
    if (staleKey(req, g_.g.empty() ? "" : "g:" + g_.g)) {
      resp.Write(kEndedStale);
      return;
    }
    group = g_.g;
  }
  if (group.empty() || e_.InGroupCall() != group) {
    resp.Write(kEnded);
    return;
  }
  RelayConfig cfg = e_.BgConfig();  // the secret wipes itself at the end
  std::string box = Base64Url(cfg.Box);
  std::string text = "{\"box\":\"" + box + "\"}\n";
  SecureWipe(reinterpret_cast<uint8_t*>(box.data()), box.size());
  WriteSecretText(resp, text);
}

void Hub::apiGSeat(Response& resp, const Request& req) {
  if (staleGroupReq(req)) {
    resp.Write(kStale);
    return;
  }
  WriteJson(resp, TagOut{e_.NewGroupSeat()});
}

void Hub::apiGJoined(Response& resp, const Request& req) {
  if (req.body.size() > kSeatCap) {
    resp.Write(kTooBig);
    return;
  }
  if (staleGroupReq(req)) {
    resp.Write(kErrStale);
    return;
  }
  const SeatsBody body = lenient<SeatsBody>(req.body);
  e_.GroupCallSeats(SeatTags(body.tags));
  if (Status st = e_.GroupCallJoined(body.kid, body.peers); !st) {
    WriteJson(resp, ErrorOut{st.error().Message()});
    return;
  }
  resp.Write(kOk);
}

void Hub::apiGPeers(Response& resp, const Request& req) {
  if (req.body.size() > kSeatCap) {
    resp.Write(kTooBig);
    return;
  }
  if (staleGroupReq(req)) {
    resp.Write(kStale);
    return;
  }
  const SeatsBody body = lenient<SeatsBody>(req.body);
  e_.GroupCallSeats(SeatTags(body.tags));
  (void)e_.GroupCallPeers(body.peers);
  resp.Write(kOk);
}

void Hub::apiGEvents(Response& resp, const Request& req) {
  const int64_t after = AfterOf(req);
  const PollWait wait(*scheduler_, o_.poll, req.cancel);
  for (;;) {
    std::vector<GroupEv> evs;
    std::shared_ptr<Gate> gate;
    {
      std::lock_guard lock(g_.mu);
      // Checked before the events are taken, so that keys never leave
      // with a poll that nobody reads.
      if (req.cancel.stop_requested()) break;
      if (staleKey(req, g_.g.empty() ? "" : "g:" + g_.g)) {
        // The page always learns that its call is over.
        resp.Write("{\"events\":[{\"seq\":" + std::to_string(after + 1) + ",\"op\":\"end\"}],\"stale\":true}\n");
        break;
      }
      evs = g_.evs.Take(after);
      gate = g_.evs.Current();
    }
    if (!evs.empty()) {
      WriteJson(resp, GEventsOut{std::move(evs)});  // the copies' keys wipe themselves here
      break;
    }
    if (wait.TimedOut()) {
      resp.Write(kNoEvents);
      break;
    }
    gate->Wait(wait.Token());
    if (req.cancel.stop_requested()) break;
  }
}

void Hub::apiGLog(Response& resp, const Request& req) {
  if (req.body.size() <= kLogCap) {
    Result<json::Value> v = json::Parse(req.body);
    if (v && v->is_object()) Log("групповой звонок " + json::Serialize(*v));
  }
  resp.Write(kEmpty);
}

void Hub::apiGEnd(Response& resp, const Request& req) {
  if (staleGroupReq(req)) {
    ui_.Log("gcall end stale");
    resp.Write(kStale);
    return;
  }
  ui_.Log("gcall end");
  leaveGroup(true);
  resp.Write(kEmpty);
}

}  // namespace zelvo::callhub
