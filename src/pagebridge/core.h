// The page bridge: the one channel between the pages in the web view and
// the program. Every message is one JSON text: calls from the page
// {gen, id, m, a, b64?}, replies {gen, id, r | r64 | err, code} and events
// {gen, ev, d}.
//
// For each call the bridge decides whether it is the page announcing itself
// (prefix + "page" / "reset"), a host-local method (names beginning with the
// prefix, "desk." on the desktop) or a method of the account session, which
// it hands to the current Dispatcher. It keeps the page
// generation, a number the page picks at each load and raises when it
// throws its session away, so that answers and events meant for an earlier
// page or session never reach the current one.
//
// Calls run on a bounded set of threads, in three lanes, so that calls that
// wait cannot take the threads from the calls they wait for:
//  - waiting calls, which wait for something else to happen: the call pages'
//    long polls ("api" on "/api/events" or "/api/gcall/events") and "link"
//    (the phone, or "linkCancel"). Each runs on a thread of its own at once;
//    at most kMaxWaitingCalls at a time, and one more is answered
//    ErrTooManyWaiting at once.
//  - releasing calls, which end another call's wait ("linkCancel",
//    "apiCancel"): on a thread of their own, never queued behind ordinary
//    calls that may be waiting, through the session's locks, for the call
//    they would end.
//  - every other call, host-local ones too: on kOrdinaryThreads threads in
//    arrival order. A call that waits here waits for a call already running
//    (a seal in progress holds the session's later calls), never for one
//    still queued.
//
// The bridge knows nothing of windows or web views: it is given a function
// that posts a text to the page and one that yields the current dispatcher.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "pagebridge/call_lane.h"
#include "pagebridge/dispatcher.h"

namespace zelvo::pagebridge {

// Page texts longer than this are dropped unread.
inline constexpr size_t kMaxPageMessage = 32u << 20;
// The page's waiting calls at one time; one more is refused.
inline constexpr size_t kMaxWaitingCalls = 32;
// The threads of ordinary calls.
inline constexpr size_t kOrdinaryThreads = 16;

// "no such action": the answer to host-local methods nobody handles.
const Error& ErrNoSuchAction();
// "bytes not read": the answer to a session call whose b64 is not base64.
const Error& ErrBytesNotRead();
// "too many waiting calls": the answer to a waiting call beyond
// kMaxWaitingCalls.
const Error& ErrTooManyWaiting();

class Core {
 public:
  // Yields the dispatcher of the current account session; called once per
  // session call, on that call's task.
  using DispatcherSource = std::function<std::shared_ptr<Dispatcher>()>;
  // Delivers one JSON text to the page. Called from any task, so it must be
  // safe for concurrent use; texts must reach the page in the order of the
  // calls.
  using PostFn = std::function<void(std::string text)>;
  // Runs a host-local method (name with the prefix, raw arguments).
  using LocalFn = std::function<Result<Outcome>(std::string_view m, const json::RawJson& a)>;
  // May consume a call before any other routing: true means consumed.
  using InlineFn = std::function<bool(std::string_view m, int64_t id, const json::RawJson& a)>;
  // Runs after every successful session call, before its reply is posted.
  using AfterFn = std::function<void(std::string_view m, const Outcome& result)>;

  // Generation 0, no hooks. `local` may be empty: host-local methods are
  // then answered "no such action".
  Core(DispatcherSource g, PostFn post, std::string prefix, LocalFn local = {});
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  // Runs every call taken and waits for them.
  ~Core();

  // Each stores one hook, replacing the previous one. Safe for concurrent
  // use; a hook never runs under the bridge's lock.
  void OnPage(std::function<void()> f);
  void OnReset(std::function<void()> f);
  void Inline(InlineFn f);
  void AfterCall(AfterFn f);

  // The current page generation.
  int64_t Gen() const { return gen_.load(); }

  // Takes one text the page posted. Runs the announcements (each logged
  // with its generation) and the inline hook on the caller's thread (so
  // they must not block) and every method in its lane; answers at once a
  // session call whose b64 is not base64 and a waiting call beyond the
  // limit. Texts that are not a
  // call, have no method, or are longer than kMaxPageMessage are ignored;
  // session calls of another generation are dropped unanswered, with a log
  // line. Called from one thread (the web view's).
  void Handle(std::string_view text);

  // Encodes and posts the reply to call `id` of generation `gen`. Safe for
  // concurrent use.
  void Reply(int64_t gen, int64_t id, const Result<Outcome>& result);

  // The bridge's threads now: at most kMaxWaitingCalls + kOrdinaryThreads
  // + 1. Safe for concurrent use.
  size_t Threads() const;

  // Posts the event `name` with `data` (raw JSON; empty for null) under the
  // current generation; dropped when `data` is not valid JSON. Safe for
  // concurrent use.
  void Event(std::string_view name, const json::RawJson& data);

 private:
  struct Hooks {
    std::function<void()> on_page;
    std::function<void()> on_reset;
    InlineFn inline_fn;
    AfterFn after;
  };
  Hooks hooks() const;

  const DispatcherSource g_;
  const PostFn post_;
  const std::string prefix_;
  const LocalFn local_;
  std::atomic<int64_t> gen_{0};
  mutable std::mutex mu_;  // guards hooks_ only
  Hooks hooks_;
  // Last: stopped before the rest goes.
  CallLane waiting_{kMaxWaitingCalls, kMaxWaitingCalls};
  CallLane releasing_{1};
  CallLane ordinary_{kOrdinaryThreads};
};

}  // namespace zelvo::pagebridge
