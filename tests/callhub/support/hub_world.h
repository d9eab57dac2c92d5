// A calls hub on a hand-moved clock with a recording engine side and a
// recording host, and the far side of a call made of the real call state:
// offers and answers carry real keys. The engine side keeps contacts in
// memory and records every signal, note and answered notice it is given;
// the real engine behind the same interface is covered by the tests with
// two engines on the relay.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/scheduler.h"
#include "base/wake_signal.h"
#include "callhub/hub.h"
#include "core/groups/call.h"
#include "core/ids.h"
#include "queued_spawner.h"

namespace zelvo::callhub::testing {

struct SentSig {
  std::string contact;
  bool all = false;  // to every device (SendCall), else to `dev`
  core::DevID dev;
  core::CallSig sig;
};

struct NoteRec {
  std::string contact;
  std::string id;
  int64_t start = 0;
  core::CallNote note;
};

class RecordingEngine final : public HubEngine {
 public:
  std::optional<Peer> Contact(std::string_view id) override {
    std::lock_guard lock(mu_);
    auto it = peers.find(std::string(id));
    if (it == peers.end()) return std::nullopt;
    return it->second;
  }
  int64_t CallDevices(std::string_view contact) override {
    std::lock_guard lock(mu_);
    return peers.contains(std::string(contact)) ? devices : 0;
  }
  bool ChatHidden(std::string_view contact) override {
    std::lock_guard lock(mu_);
    auto it = peers.find(std::string(contact));
    return it != peers.end() && it->second.Hidden;
  }
  bool Linked() override {
    std::lock_guard lock(mu_);
    return linked;
  }
  std::string InGroupCall() override {
    std::lock_guard lock(mu_);
    return in_group;
  }
  bool ForceRelay() override {
    std::lock_guard lock(mu_);
    return relay_only;
  }
  Status SendCall(std::string_view contact, const core::CallSig& sig) override {
    std::lock_guard lock(mu_);
    sent.push_back({std::string(contact), true, {}, sig});
    if (send_fails) return Fail(Error::New("send failed"));
    return {};
  }
  Status SendCallTo(std::string_view contact, core::DevID dev, const core::CallSig& sig) override {
    std::lock_guard lock(mu_);
    sent.push_back({std::string(contact), false, dev, sig});
    if (send_fails) return Fail(Error::New("send failed"));
    return {};
  }
  void CallEndedAt(std::string_view contact, std::string_view call_id, int64_t start_ms,
                   core::CallNote note) override {
    std::lock_guard lock(mu_);
    notes.push_back({std::string(contact), std::string(call_id), start_ms, std::move(note)});
  }
  void CallAnswered(std::string_view contact, std::string_view call_id, std::string_view) override {
    std::lock_guard lock(mu_);
    answered.push_back(std::string(contact) + "/" + std::string(call_id));
  }
  Result<store::TurnCreds> Turn(std::stop_token) override {
    std::lock_guard lock(mu_);
    if (!turn) return Fail(Error::New("no turn"));
    return *turn;
  }

  std::string MyName() override { return "Me"; }
  RelayConfig BgConfig() override {
    std::lock_guard lock(mu_);
    return RelayConfig{relay_base, Secret(ByteView(box))};
  }
  std::optional<GroupView> Group(std::string_view id) override {
    std::lock_guard lock(mu_);
    auto it = groups.find(std::string(id));
    if (it == groups.end()) return std::nullopt;
    return it->second;
  }
  std::optional<GroupCallRef> ActiveGroupCall(std::string_view group) override {
    std::lock_guard lock(mu_);
    auto it = active.find(std::string(group));
    if (it == active.end()) return std::nullopt;
    return it->second;
  }
  Result<std::string> StartGroupCall(std::string_view group, std::string_view kind) override {
    std::lock_guard lock(mu_);
    gcalls.push_back("start " + std::string(group) + " " + std::string(kind));
    if (!groups.contains(std::string(group))) return Fail(Error::New("no such group"));
    const std::string room = "room-" + std::to_string(++rooms);
    active[std::string(group)] = GroupCallRef{room, std::string(kind)};
    in_group = group;
    return room;
  }
  Result<GroupCallRef> JoinGroupCall(std::string_view group) override {
    std::lock_guard lock(mu_);
    gcalls.push_back("join " + std::string(group));
    auto it = active.find(std::string(group));
    if (it == active.end()) return Fail(Error::New("call ended"));
    in_group = group;
    return it->second;
  }
  void GroupDeclined(std::string_view group) override {
    std::lock_guard lock(mu_);
    gcalls.push_back("declined " + std::string(group));
  }
  void LeaveGroupCall() override {
    std::lock_guard lock(mu_);
    gcalls.push_back("leave");
    in_group.clear();
  }
  Status GroupCallJoined(int64_t kid, const std::vector<int64_t>& peers) override {
    std::lock_guard lock(mu_);
    gcalls.push_back("joined " + std::to_string(kid) + kids(peers));
    if (joined_fails) return Fail(Error::New("отказ"));
    return {};
  }
  Status GroupCallPeers(const std::vector<int64_t>& peers) override {
    std::lock_guard lock(mu_);
    gcalls.push_back("peers" + kids(peers));
    return Fail(Error::New("ignored by the hub"));
  }
  std::optional<GroupKeys> GroupCallKeys() override {
    std::lock_guard lock(mu_);
    return keys;
  }
  std::map<int64_t, GroupName> GroupCallNames() override {
    std::lock_guard lock(mu_);
    return names;
  }
  std::string GroupSeatTag() override {
    std::lock_guard lock(mu_);
    return in_group.empty() ? "" : "tag-" + std::to_string(seat);
  }
  std::string NewGroupSeat() override {
    std::lock_guard lock(mu_);
    if (in_group.empty()) return "";
    return "tag-" + std::to_string(++seat);
  }
  void GroupCallSeats(const std::map<int64_t, std::string>& tags) override {
    std::lock_guard lock(mu_);
    std::string line = "seats";
    for (const auto& [kid, tag] : tags) line += " " + std::to_string(kid) + "=" + tag;
    gcalls.push_back(line);
  }
  std::vector<std::string> TakeGroupCalls() {
    std::lock_guard lock(mu_);
    return std::exchange(gcalls, {});
  }

  std::vector<SentSig> TakeSent() {
    std::lock_guard lock(mu_);
    return std::exchange(sent, {});
  }
  std::vector<NoteRec> TakeNotes() {
    std::lock_guard lock(mu_);
    return std::exchange(notes, {});
  }

  std::mutex mu_;
  std::map<std::string, Peer> peers;
  int64_t devices = 1;
  bool relay_only = false;
  bool linked = true;  // a desktop always is; false plays a phone
  bool send_fails = false;
  std::optional<store::TurnCreds> turn;
  std::vector<SentSig> sent;
  std::vector<NoteRec> notes;
  std::vector<std::string> answered;

  // Group calls.
  std::string relay_base = "https://relay.example:8443";
  Bytes box = Bytes(32, 0xb0);
  std::map<std::string, GroupView> groups;
  std::map<std::string, GroupCallRef> active;
  std::string in_group;
  std::optional<GroupKeys> keys;
  std::map<int64_t, GroupName> names;
  bool joined_fails = false;
  int64_t rooms = 0;
  int64_t seat = 0;
  std::vector<std::string> gcalls;  // "start G KIND", "join G", "leave", "joined KID P...", "seats K=T..."

 private:
  static std::string kids(const std::vector<int64_t>& v) {
    std::string out;
    for (int64_t k : v) out += " " + std::to_string(k);
    return out;
  }
};

// Every UI call as one line: "incoming ID NAME KIND unverified=0 group=0",
// "gincoming NAME from=FROM KIND ROOM", "stop ID" ("gstop ROOM" for a group
// invitation), "open PATH N", "toast TEXT"; diagnostics apart.
class RecordingUI final : public UI {
 public:
  void Incoming(const std::string& id, const std::string& name, const std::string& kind, bool unverified,
                bool over_group) override {
    add("incoming " + id + " " + name + " " + kind + " unverified=" + std::to_string(unverified) +
        " group=" + std::to_string(over_group));
  }
  void IncomingGroup(const std::string& name, const std::string& from, const std::string& kind,
                     const std::string& room) override {
    add("gincoming " + name + " from=" + from + " " + kind + " " + room);
  }
  void Log(const std::string& line) override {
    std::lock_guard lock(mu_);
    logs.push_back(line);
  }
  void OpenPage(const std::string& path, int64_t page) override { add("open " + path + " " + std::to_string(page)); }
  void StopRing(bool group, const std::string& id) override { add((group ? "gstop " : "stop ") + id); }
  void Toast(const std::string& text) override { add("toast " + text); }

  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(calls, {});
  }

  std::mutex mu_;
  std::vector<std::string> calls;
  std::vector<std::string> logs;

 private:
  void add(std::string s) {
    std::lock_guard lock(mu_);
    calls.push_back(std::move(s));
  }
};

// The other party's side of a call, made of the real call state.
struct FarSide {
  // An offer as the engine hands it over: fresh call ID, real keys (with
  // the post-quantum part unless `v1`), from device `dev`, `age_ms` old.
  static core::CallSig Offer(const std::string& kind = "audio", uint64_t dev = 0, int64_t age_ms = 0,
                             bool v1 = false) {
    core::CallState st = core::NewCallState(core::NewID(), "me", kind, true, UnixMillis(1));
    core::CallSig s;
    s.ID = st.ID;
    s.Op = "offer";
    s.Kind = kind;
    s.SDP = "v=0 offer";
    s.EK = Bytes(st.EK->PublicKey().begin(), st.EK->PublicKey().end());
    if (!v1) s.PK = st.OfferPK();
    s.Age = std::chrono::milliseconds(age_ms);
    s.Dev = core::DevID{dev};
    return s;
  }
  // The callee's answer to an offer we sent, with its keys; `keys` gets the
  // callee's pair.
  static core::CallSig Answer(const core::CallSig& offer, uint64_t dev, core::CallKeyPair* keys = nullptr) {
    core::CallState st = core::NewCallState(offer.ID, "me", offer.Kind, false, UnixMillis(1));
    Result<core::CallKeyPair> k = st.CalleeKeys(offer.EK, offer.PK, true);
    EXPECT_TRUE(k.has_value());
    if (keys != nullptr && k) *keys = std::move(*k);
    core::CallSig s;
    s.ID = offer.ID;
    s.Op = "answer";
    s.SDP = "v=0 answer";
    s.EK = Bytes(st.EK->PublicKey().begin(), st.EK->PublicKey().end());
    s.PC = st.PC;
    s.Dev = core::DevID{dev};
    return s;
  }
  static core::CallSig Sig(const std::string& id, const std::string& op, uint64_t dev = 0,
                           const std::string& reason = "") {
    core::CallSig s;
    s.ID = id;
    s.Op = op;
    s.Reason = reason;
    s.Dev = core::DevID{dev};
    return s;
  }
};

// The page number of the last "open" among a UI's calls; -1 without one.
inline int64_t OpenedPage(const std::vector<std::string>& calls) {
  int64_t n = -1;
  for (const std::string& c : calls) {
    if (c.starts_with("open ")) n = std::stoll(c.substr(c.rfind(' ') + 1));
  }
  return n;
}

class HubWorld : public ::testing::Test {
 protected:
  static constexpr char kBob[] = "00000000000000b0";
  static constexpr char kCarol[] = "00000000000000c0";
  static constexpr char kDan[] = "00000000000000d0";

  HubWorld() {
    for (const char* id : {kBob, kCarol, kDan}) {
      engine_.peers[id] = Peer{.ID = id, .Name = std::string("name-") + id, .Trust = 1, .Code = "12345",
                               .Direct = true, .PQ = "pq"};
    }
    HubOptions o;
    o.clock = &clock_;
    o.scheduler = &sched_;
    o.spawner = &jobs_;
    hub_ = std::make_unique<Hub>(engine_, ui_, [] { return std::string("en"); }, o);
  }
  ~HubWorld() override {
    jobs_.RunAll();
    hub_.reset();
  }

  Peer P(const std::string& id) { return engine_.peers.at(id); }
  // Moves the clock and runs the hub's tick once.
  void Tick(int64_t ms) {
    sched_.Advance(std::chrono::milliseconds(ms));
    hub_->Tick();
    jobs_.RunAll();
  }
  void Sig(const std::string& from, const core::CallSig& s) {
    hub_->OnCallSig(P(from), s);
    jobs_.RunAll();
  }
  // One page request. A poll with nothing to say would wait for a clock
  // nobody moves: it is withdrawn after a while, so that a hub that fails to
  // make an awaited event fails the test (an empty body) instead of
  // hanging it.
  Response Get(const std::string& target, const std::string& body = "") {
    Request req;
    req.target = target;
    req.body = body;
    std::stop_source withdraw;
    req.cancel = withdraw.get_token();
    Gate done;
    std::thread guard([&] {
      if (!done.WaitFor(std::stop_token(), std::chrono::seconds(10))) withdraw.request_stop();
    });
    Response resp;
    hub_->ServeHTTP(resp, req);
    done.Close();
    guard.join();
    jobs_.RunAll();
    return resp;
  }
  // A page request that its page withdrew before the hub read it.
  Response Withdrawn(const std::string& target) {
    Request req;
    req.target = target;
    std::stop_source withdraw;
    withdraw.request_stop();
    req.cancel = withdraw.get_token();
    Response resp;
    hub_->ServeHTTP(resp, req);
    jobs_.RunAll();
    return resp;
  }
  // An outgoing call to `to` whose page posted its offer; returns the offer
  // as sent.
  core::CallSig Outgoing(const std::string& to, const std::string& kind = "audio") {
    engine_.TakeSent();
    hub_->CallStart(to, kind);
    jobs_.RunAll();
    page_ = OpenedPage(ui_.Take());
    Response r = Get("/api/sdp?p=" + std::to_string(page_), R"({"sdp":"v=0 mine"})");
    EXPECT_EQ(r.body, R"({"ok":true})");
    std::vector<SentSig> sent = engine_.TakeSent();
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? core::CallSig{} : sent.back().sig;
  }
  // An incoming call from `from` answered here with its page open; returns
  // the offer.
  core::CallSig Answered(const std::string& from, uint64_t dev = 0) {
    core::CallSig offer = FarSide::Offer("audio", dev);
    Sig(from, offer);
    hub_->Accept();
    jobs_.RunAll();
    page_ = OpenedPage(ui_.Take());
    engine_.TakeSent();
    return offer;
  }
  std::string P2() const { return "p=" + std::to_string(page_); }

  ManualScheduler sched_;
  const Clock& clock_ = sched_.clock();  // the hub's clock: the timers' own
  QueuedSpawner jobs_;
  RecordingEngine engine_;
  RecordingUI ui_;
  std::unique_ptr<Hub> hub_;
  int64_t page_ = 0;
};

}  // namespace zelvo::callhub::testing
