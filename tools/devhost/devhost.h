// The page server and page bridge of the program, driven by JSON lines: one
// JSON object a line in each direction.
//
// In (from the test):
//   {"q": N, "path": P}           ask for the served answer of the path P
//                                 (escaped, without query), N the test's own
//                                 number for the request
//   {"page": TEXT}                a text the page posted; handed to the bridge
//   {"reply": N, "r": JSON}       the answer to call N: a JSON result,
//   {"reply": N, "r64": B64|null}   bytes (base64) or none,
//   {"reply": N, "err": MSG, "code": TEXT?}  or an error (with the Text a page
//                                 words, honoured when MSG is its Russian words)
//   {"event": NAME, "d": JSON}    an event of the session, sent to the page
//                                 under the current page generation
// Out (to the test):
//   {"q": N, "status": S, "type": T, "headers": {...}, "b64": BODY}
//   {"post": TEXT}                a text the bridge sends to the page
//   {"call": N, "m": M, "a": JSON, "b64": B64?}  a session call or a
//                                 host-local "desk." call, waiting for its reply
//   {"error": MSG}                an input line that could not be taken
//
// Calls wait for their reply without a time limit; once the input ends,
// every waiting and later call fails with "devhost: input ended".
//
// With Settings.session set (the web-host mode), session calls go to the
// dispatcher it makes instead of out to the test, and that session's events
// reach the page; host-local "desk." calls still go out as {"call"} lines.
#pragma once

#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "pagebridge/asset.h"
#include "pagebridge/core.h"
#include "pagebridge/dispatcher.h"

namespace zelvo::devhost {

// Posts one session event to the page: a name and raw JSON data.
using EventFn = std::function<void(std::string_view event, const json::RawJson& data)>;

struct Settings {
  std::string media_host = "relay.invalid";
  std::string version = "0.0.0-dev";
  // Makes the dispatcher of the session that answers session calls, given
  // how its events reach the page; empty: session calls go to the test.
  std::function<std::shared_ptr<pagebridge::Dispatcher>(EventFn events)> session;
};

class DevHost {
 public:
  // Answers asset requests from `sets` (which must outlive it) and writes
  // every out line to `out`.
  DevHost(const pagebridge::AssetSets& sets, Settings settings, std::ostream& out);
  // Fails the waiting calls and waits for the bridge's tasks.
  ~DevHost();
  DevHost(const DevHost&) = delete;
  DevHost& operator=(const DevHost&) = delete;

  // Takes one input line. A line that is not one of the forms above gets an
  // {"error"} line and changes nothing.
  void Line(std::string_view line);

  // The input ended: every waiting and later call fails.
  void EndInput();

 private:
  struct Pending {
    bool done = false;
    Result<pagebridge::Outcome> result = pagebridge::Outcome{};
  };

  // Sends one call out and waits for its reply.
  Result<pagebridge::Outcome> Call(std::string_view m, const json::RawJson& a, const std::optional<Bytes>& bytes);
  void Write(const std::string& line);
  void WriteError(std::string_view message);

  const pagebridge::AssetSets& sets_;
  const Settings settings_;
  std::ostream& out_;
  std::mutex out_mu_;

  std::mutex mu_;  // guards the three below
  std::condition_variable answered_;
  std::map<int64_t, std::shared_ptr<Pending>> pending_;
  int64_t next_call_ = 1;
  bool ended_ = false;

  std::mutex core_mu_;  // guards core_ against session events while it goes
  std::unique_ptr<pagebridge::Core> core_;  // last: its tasks use the rest
};

}  // namespace zelvo::devhost
