// The call page's side of the hub's answers, read back for tests, and a
// look inside the hub for the page operations the routes build on.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "callhub/hub.h"

namespace zelvo::callhub {

// Gives tests a way into the hub's page operations and call state, and turns the JSON the page
// gets into plain records. The readers of call state lock the hub's own mutex for that one read
// and hand back a copy, so a test must not hold the mutex when it calls them. The page operations
// are passed straight on without a lock here. On the other side, Read decodes a response body into
// one of the records, each of which lists its JSON names in JsonFields.
struct HubInternals {
  static int64_t NewPage(Hub& h, const std::string& key) { return h.newPage(key); }
  static void ShowPage(Hub& h, int64_t n) { h.showPage(kCallPagePath, n); }
  static bool Reopen(Hub& h, const std::string& key) { return h.reopen(key, kCallPagePath); }
  static void DropPage(Hub& h, const std::string& key) { h.dropPage(key); }
  // Only the target is filled in, so apart from the hub's own state the answer rests on the query
  // in the target and the key.
  static bool StaleKey(Hub& h, const std::string& target, const std::string& key) {
    Request r;
    r.target = target;
    return h.staleKey(r, key);
  }
  static std::string ThemeNow(Hub& h) { return h.themeNow(); }
  static int64_t Polls(Hub& h) {
    std::lock_guard lock(h.c_.mu);
    return h.c_.polls;
  }
  // With no current call this gives -1, so a test can compare phases without first checking that a
  // call exists.
  static int64_t Phase(Hub& h) {
    std::lock_guard lock(h.c_.mu);
    return h.c_.calls.Cur ? h.c_.calls.Cur->Phase : -1;
  }
  // Empty both when no call is current and when the current call has no reason, so an empty answer
  // alone does not prove there is no call.
  static std::string Reason(Hub& h) {
    std::lock_guard lock(h.c_.mu);
    return h.c_.calls.Cur ? h.c_.calls.Cur->Reason : "";
  }
  static std::string CurID(Hub& h) {
    std::lock_guard lock(h.c_.mu);
    return h.c_.calls.Cur ? h.c_.calls.Cur->ID : "";
  }
  static bool Ringing(Hub& h) {
    std::lock_guard lock(h.c_.mu);
    return h.c_.ringing;
  }
  static bool Waiting(Hub& h) {
    std::lock_guard lock(h.c_.mu);
    return h.c_.wait.has_value();
  }
  // Keys the hub holds: the callee's and those riding on events.
  static int HeldKeys(Hub& h) {
    // One lock covers both counts, so the total is of a single moment. The callee's keys plus two
    // events that carry keys give 3.
    std::lock_guard lock(h.c_.mu);
    int n = h.c_.keys ? 1 : 0;
    for (const CallEv& ev : h.c_.evs.list()) n += ev.keys ? 1 : 0;
    return n;
  }
};

namespace testing {

struct KeysIn {
  std::vector<int64_t> send;
  std::vector<int64_t> recv;
  int64_t kid = -1;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("send", &KeysIn::send), json::F("recv", &KeysIn::recv), json::F("kid", &KeysIn::kid)};
  }
};

// One record serves the different kinds of event: op tells them apart, and seq is what a test
// passes back to poll for later ones.
struct EvIn {
  int64_t seq = 0;
  std::string op;
  std::string sdp;
  std::string reason;
  std::optional<KeysIn> keys;
  std::string id;
  std::string name;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("seq", &EvIn::seq),   json::F("op", &EvIn::op),     json::F("sdp", &EvIn::sdp),
                      json::F("reason", &EvIn::reason), json::F("keys", &EvIn::keys), json::F("id", &EvIn::id),
                      json::F("name", &EvIn::name)};
  }
};

struct EventsIn {
  std::vector<EvIn> events;
  bool stale = false;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("events", &EventsIn::events), json::F("stale", &EventsIn::stale)};
  }
};

struct WaitingIn {
  std::string id;
  std::string name;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("id", &WaitingIn::id), json::F("name", &WaitingIn::name)};
  }
};

struct StateIn {
  bool ended = false;
  bool stale = false;
  std::string id;
  std::string role;
  std::string kind;
  std::string name;
  std::string code;
  bool web = false;
  int64_t trust = -1;
  bool direct = false;
  std::optional<store::TurnCreds> turn;
  std::string offer;
  std::map<std::string, std::string> texts;
  std::string lang;
  std::string theme;
  // Optional so that a test can tell a state without a waiting call from one whose waiting call
  // has empty fields.
  std::optional<WaitingIn> waiting;
  std::optional<KeysIn> keys;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("ended", &StateIn::ended), json::F("stale", &StateIn::stale),
                      json::F("id", &StateIn::id),       json::F("role", &StateIn::role),
                      json::F("kind", &StateIn::kind),   json::F("name", &StateIn::name),
                      json::F("code", &StateIn::code),   json::F("web", &StateIn::web),
                      json::F("trust", &StateIn::trust), json::F("direct", &StateIn::direct),
                      json::F("turn", &StateIn::turn),   json::F("offer", &StateIn::offer),
                      json::F("texts", &StateIn::texts), json::F("lang", &StateIn::lang),
                      json::F("theme", &StateIn::theme), json::F("waiting", &StateIn::waiting),
                      json::F("keys", &StateIn::keys)};
  }
};

// A body that does not decode fails the test but does not stop it: the caller goes on with an
// empty record.
template <class T>
T Read(const std::string& body) {
  Result<T> v = json::Decode<T>(body);
  EXPECT_TRUE(v.has_value()) << body;
  return v ? std::move(*v) : T{};
}

// The cast keeps the low eight bits, so 256 would become 0 and -1 would become 255; a number out
// of range is not reported here.
inline Bytes KeyBytes(const std::vector<int64_t>& k) {
  Bytes b;
  for (int64_t v : k) b.push_back(static_cast<uint8_t>(v));
  return b;
}

}  // namespace testing
}  // namespace zelvo::callhub
