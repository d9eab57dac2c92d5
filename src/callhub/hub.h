// The calls hub: the call signalling of one running engine. It keeps the
// one current one-to-one call, a second call waiting during it and the
// number of the current call page; it takes the engine's call signals
// (OnCallSig), rings and opens pages through the host's UI, answers the call
// pages' requests in process (ServeHTTP) and runs the time-outs on the
// host's one-second Tick.
//
// The web host makes one hub per engine run and drops it with that run. The
// hub has no task of its own; every signal send, call note, TURN fetch and
// automatic answer runs as a job of the Spawner and is done with copies of
// its arguments.
//
// Locks: the call mutex guards the one-to-one call state, the group mutex
// the group-call state and the page mutex the current page. The page mutex is
// taken alone or inside one of the other two; the call and group mutexes are
// never held together. While the call mutex is held the hub calls the engine
// only for Linked and InGroupCall, and the UI only for Incoming, StopRing
// and Log. A long poll holds no lock while it waits.
//
// Every public operation is safe for concurrent use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/scheduler.h"
#include "callhub/api.h"
#include "callhub/call_events.h"
#include "callhub/group_events.h"
#include "callhub/hub_engine.h"
#include "callhub/spawner.h"
#include "callhub/ui.h"
#include "core/groups/call.h"

namespace zelvo::callhub {

// The one-to-one call page.
inline constexpr std::string_view kCallPagePath = "/web/call/call.html";
// The group call page.
inline constexpr std::string_view kGroupPagePath = "/web/gcall/gcall.html";

// The time rules, as settings so that tests and benchmarks can move them.
struct HubOptions {
  std::chrono::milliseconds poll{25'000};        // the long-poll limit
  std::chrono::milliseconds turnWait{10'000};    // the TURN fetch's limit
  std::chrono::milliseconds grace{3'000};        // several devices refused
  int64_t watchdogMs = 60'000;                   // an answered page silent this long
  int64_t waitLimitMs = 45'000;                  // a waiting call's life
  // None of these is owned; each must outlive the hub. Left null, the hub
  // uses the system clock and a scheduler and spawner of its own.
  const Clock* clock = nullptr;
  Scheduler* scheduler = nullptr;
  Spawner* spawner = nullptr;
};

// The key IDs of the media server's seat report: entries whose key is a
// decimal number, the others dropped.
std::map<int64_t, std::string> SeatTags(const std::map<std::string, std::string>& tags);

class Hub {
 public:
  using LangFunc = std::function<std::string()>;
  using ThemeFunc = std::function<std::string()>;

  // A hub for `engine` and `ui`, which must outlive it. `lang` gives the
  // current page language. Registers the one-to-one page routes.
  Hub(HubEngine& engine, UI& ui, LangFunc lang, HubOptions options = {});
  // Cancels its pending timers, stops its own spawner (waiting for the jobs
  // it runs) and wipes every media key it still holds. The host ends every
  // ServeHTTP call first.
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Stores the page theme function; none clears it.
  void SetThemeFunc(ThemeFunc fn);

  // Answers one call-page request. Paths outside "/api/" and paths under it
  // that no route has get status 404 with "404 page not found\n"; the
  // routes answer status 200. Blocks up to the poll limit in "/api/events";
  // returns at once, without a body, when `req.cancel` is requested.
  void ServeHTTP(Response& resp, const Request& req);

  // The one-second housekeeping: a waiting call older than 45 s is dropped
  // as missed, an unanswered call whose time is up ends as missed, an
  // answered call whose page went silent ends.
  void Tick();

  // Starts an outgoing call to the contact and opens its page. Nothing for
  // an unknown contact; a toast when no device takes calls or a call is
  // live already.
  void CallStart(const std::string& contact, const std::string& kind);
  // The same from the call log: a toast, and no call, for a hidden chat.
  void CallStartFromLog(const std::string& contact, const std::string& kind);
  // One signal the engine received from `peer` (the engine's call
  // callback).
  void OnCallSig(const Peer& peer, const core::CallSig& sig);
  // Answers the ringing incoming call and opens its page, or shows the page
  // of the answered one again. Answering declines a ringing group invitation
  // and leaves any group call.
  void Accept();
  // Declines the ringing incoming call.
  void Decline();
  // A one-to-one call exists and has not ended.
  bool InOneToOne();

  // Group calls (group.cc). Starts a call in the group, or joins the one
  // it has, and opens its page; a toast when a one-to-one call is live or
  // the engine refuses.
  void GroupStart(const std::string& group, const std::string& kind);
  // The same from the call log: a toast, and no call, for a hidden chat.
  void GroupStartFromLog(const std::string& group, const std::string& kind);
  // Joins the group's call, declining a ringing one-to-one call first, or
  // shows the open page of that call again.
  void GroupJoin(const std::string& group);
  // Declines the ringing group invitation.
  void GroupDecline();
  // The ringing invitation's group; "" when none rings.
  std::string RingingGroup();
  // One group-call event of the engine; the host's pump calls it with one
  // event at a time.
  void OnGroupCall(const GroupCallEvent& ev);

 private:
  friend struct HubInternals;  // tests

  struct WaitCall {
    Peer c;
    core::CallSig sig;
    UnixMillis at;  // arrival: taken at, less the offer's age
  };
  struct CallSlot {
    std::mutex mu;
    core::Calls calls;
    Peer peer;
    std::string offer;
    std::optional<KeysOut> keys;  // the callee's, until its page takes them
    std::optional<store::TurnCreds> turn;
    CallEvents evs;
    std::string answerPending;
    std::string declinePending;
    bool ringing = false;
    std::string busyNoted;
    core::DevID dev;
    bool devSet = false;
    int64_t n = 0;
    std::set<core::DevID> gone;
    std::set<core::DevID> rang;
    std::string other;
    int64_t polls = 0;
    UnixMillis seen;
    std::optional<WaitCall> wait;
    int64_t endPg = 0;
    CallEv endEv;
  };
  // The open group page's call and the ringing invitation.
  struct GroupSlot {
    std::mutex mu;
    std::string g;     // the open page's group; "" when none is open
    std::string room;
    std::string kind;
    int64_t sendVer = 0;  // the version of the last send key handed out
    std::optional<store::TurnCreds> turn;
    GroupEvents evs;
    std::string ringG;  // the ringing invitation's group and room
    std::string ringR;
  };
  struct PageSlot {
    std::mutex mu;
    int64_t n = 0;
    std::string key;
    int64_t shown = 0;
  };
  using Route = void (Hub::*)(Response&, const Request&);

  UnixMillis now() const { return clock_->Now(); }
  std::string themeNow() const;
  std::string tx(std::string_view key) const;
  std::string errTx(const Error& err) const;
  void go(Spawner::Job job) { spawner_->Go(std::move(job)); }
  // TURN credentials for a call page, clamped; none (the failure logged)
  // when the relay does not give them within turnWait or the job stops.
  std::optional<store::TurnCreds> fetchTurn(std::stop_token job_stop);

  // Pages.
  int64_t newPage(const std::string& key);
  void showPage(std::string_view path, int64_t n);
  bool reopen(const std::string& key, std::string_view path);
  bool staleKey(const Request& req, const std::string& key);
  bool stalePage(const Request& req, const std::string& call_id);
  void dropPage(const std::string& key);
  // Requires: c_.mu. The key of the current call's page; "" without a call.
  std::string curKey() const;

  // One-to-one signalling. Every helper below requires c_.mu.
  void openPage(const std::string& call_id);
  void incoming(UnixMillis now, UnixMillis created, bool answer_now, bool crossed, const Peer& peer,
                const core::CallSig& sig);
  void onOffer(UnixMillis now, const Peer& peer, const core::CallSig& sig);
  void onAnswer(UnixMillis now, const Peer& peer, const core::CallSig& sig);
  void onElsewhere(UnixMillis now, const core::CallSig& sig);
  void onPeerSig(UnixMillis now, const Peer& peer, const core::CallSig& sig);
  void applySig(UnixMillis now, const std::string& op, const std::string& reason);
  void sendPeer(const std::string& op, const std::string& reason);
  void sendTo(const std::string& contact, core::DevID dev, core::CallSig sig);
  void callFinished(UnixMillis now);
  void busyMissed(const std::string& contact, const core::CallSig& sig);
  bool allRangGone() const;
  void endLater(const std::string& id, const std::string& op, const std::string& reason);
  bool declineRinging(UnixMillis now);
  bool canWait(const Peer& peer) const;
  bool strict(const Peer& peer, const core::CallSig& sig);
  std::string peerName(const Peer& peer) const;
  void alive(UnixMillis now) { c_.seen = now; }
  core::CallState* curOf(const std::string& id, const std::string& contact);
  std::map<std::string, std::string> callTexts() const;
  void wipeKeys();

  // Call waiting; each requires c_.mu.
  void startWait(UnixMillis now, const Peer& peer, const core::CallSig& sig);
  void dropWait(bool missed);
  void waitMissed(const WaitCall& w);
  void promoteWait(UnixMillis now, const std::string& ended_id);
  void keepEnd(const std::string& ended_id);
  std::optional<CallEv> endedFor(const Request& req) const;
  void declineWait();
  void answerWait(UnixMillis now);

  // The one-to-one page routes.
  void routes();
  void waitRoutes();
  void apiState(Response& resp, const Request& req);
  void apiSdp(Response& resp, const Request& req);
  void apiEvents(Response& resp, const Request& req);
  void apiConnected(Response& resp, const Request& req);
  void apiLog(Response& resp, const Request& req);
  void apiEnd(Response& resp, const Request& req);
  void apiWaiting(Response& resp, const Request& req);

  // Group calls; none of them is called with a hub mutex held.
  void groupOpen(const std::string& group, const std::string& room, const std::string& kind);
  void groupIncoming(const GroupCallEvent& ev);
  void groupRingEnds(const GroupCallEvent& ev);
  void pushKeys();
  void pushNames();
  void leaveGroup(bool force);
  std::map<std::string, std::string> gcallTexts() const;
  // The media server's WebSocket address; none when the relay base does
  // not give one (then no group call starts).
  std::optional<std::string> sfuURL();
  // Takes g_.mu for the test.
  bool staleGroupReq(const Request& req);

  // The group call page routes (group_routes.cc).
  void groutes();
  void apiGState(Response& resp, const Request& req);
  void apiGBox(Response& resp, const Request& req);
  void apiGSeat(Response& resp, const Request& req);
  void apiGJoined(Response& resp, const Request& req);
  void apiGPeers(Response& resp, const Request& req);
  void apiGEvents(Response& resp, const Request& req);
  void apiGLog(Response& resp, const Request& req);
  void apiGEnd(Response& resp, const Request& req);

  HubEngine& e_;
  UI& ui_;
  LangFunc lang_;
  std::atomic<std::shared_ptr<const ThemeFunc>> theme_;
  HubOptions o_;
  const Clock* clock_;
  CallSlot c_;
  GroupSlot g_;
  PageSlot pg_;
  std::map<std::string, Route, std::less<>> mux_;

  // The grace timers still pending. Taken alone or inside the call mutex;
  // only the scheduler's own lock is taken inside it.
  std::mutex graceMu_;
  std::set<Scheduler::TimerId> graceTimers_;

  // Last, so that they stop before the state above goes: their jobs use it.
  // The destructor stops the spawner first and then the scheduler, whose
  // callbacks may still hand it jobs (dropped then).
  std::unique_ptr<ThreadScheduler> ownScheduler_;
  std::unique_ptr<TaskSpawner> ownSpawner_;
  Scheduler* scheduler_;
  Spawner* spawner_;
};

}  // namespace zelvo::callhub
