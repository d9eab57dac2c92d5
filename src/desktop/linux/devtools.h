// A DevTools protocol connection over the browser's private pipe: each
// message is one JSON text ended by a NUL byte. Commands carry a number and
// optionally the session of one attached target; answers come back under
// that number, events under their method name.
//
// One reader thread receives everything. Answers go to the callback given
// with the command, events to the event callback, both on that thread and
// in the order the browser sent them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/json_value.h"

namespace zelvo::desktop {

// Messages longer than this are skipped unread: nothing the web view sends
// on purpose comes near it.
inline constexpr size_t kMaxDevToolsMessage = 256u << 20;

struct DevToolsEvent {
  std::string method;   // "Fetch.requestPaused"
  std::string session;  // empty for the browser itself
  json::Value params;
};

class DevTools {
 public:
  using EventFn = std::function<void(const DevToolsEvent&)>;
  // The pipe ended (the browser exited, or the pipe broke).
  using ClosedFn = std::function<void(const Error&)>;
  // The command's result, or its error ("devtools: <method>: <message>").
  using ReplyFn = std::function<void(Result<json::Value>)>;

  // Writes commands to `command_fd` and reads from `answer_fd` (sockets,
  // not owned; they must outlive this object).
  DevTools(int command_fd, int answer_fd, EventFn on_event, ClosedFn on_closed);
  DevTools(const DevTools&) = delete;
  DevTools& operator=(const DevTools&) = delete;
  // Joins the reader. Requires: the pipe has ended or is about to (the
  // browser is exiting), else this waits for it.
  ~DevTools();

  // Starts the reader thread. Call once, when whatever the callbacks reach
  // (this object included) is in place.
  void Run();

  // Sends `method` with `params` (a JSON object's text) to `session` (empty:
  // the browser). `done`, when given, gets the answer on the reader thread;
  // when the pipe ends first it gets an error. Safe for concurrent use;
  // commands leave in the order of the calls.
  void Send(std::string_view method, std::string_view params, std::string_view session = {}, ReplyFn done = {});

  // Sends and waits up to `timeout` for the answer. Must not be called on
  // the reader thread (from a callback). Safe for concurrent use.
  Result<json::Value> Call(std::string_view method, std::string_view params, std::string_view session,
                           std::chrono::milliseconds timeout);

 private:
  void readLoop();
  void dispatch(std::string_view text);
  void closeAll(const Error& why);

  const int command_fd_;
  const int answer_fd_;
  const EventFn on_event_;
  const ClosedFn on_closed_;

  std::mutex write_mu_;  // one whole message at a time; taken before mu_
  std::mutex mu_;        // guards next_id_, pending_ and closed_
  struct Pending {
    std::string method;
    ReplyFn done;
  };
  int64_t next_id_ = 1;
  std::map<int64_t, Pending> pending_;
  std::string closed_;  // why the pipe ended; empty while it is open

  std::thread reader_;
};

}  // namespace zelvo::desktop
