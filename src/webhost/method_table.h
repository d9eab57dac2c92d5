// The table of page methods that run on an open engine: a map from method
// name to the operation, filled once and never changed. A name that is not
// in it is answered err.rpc.noMethod by the dispatcher.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "engine/engine.h"
#include "webhost/call_hub.h"
#include "webhost/frames.h"
#include "webhost/guest.h"
#include "webhost/home_cache.h"
#include "webhost/line_memo.h"

namespace zelvo::webhost {

// What a table method receives.
struct Sess {
  engine::Engine* e = nullptr;  // the running engine
  CallHub* h = nullptr;         // its calls hub
  Frames* f = nullptr;          // the session's page frames
  std::function<bool()> bio;    // a biometric unlock can be used now
  bool scan = false;            // the host scans QR codes (the phone)
  Poster emit;                  // posts while the call's engine run is current
  const Clock* clock = nullptr;  // the session's clock; null: the system clock
  HomeCache* home = nullptr;     // the run's kept "home" reply; null: built each call
  LineMemo* lines = nullptr;     // the chat lines sent to the page; null: none kept
};

using Method = std::function<Result<json::RawJson>(Sess& s, const json::RawJson& a)>;
using MethodTable = std::map<std::string, Method, std::less<>>;

// The table.
const MethodTable& methodTable();

}  // namespace zelvo::webhost
