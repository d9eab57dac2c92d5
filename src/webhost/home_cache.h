// The "home" reply kept between calls. Building it reads every chat under
// the engine lock, so a burst of page calls would otherwise queue behind one
// another on that lock; here a reply is built again only once the engine's
// state may have moved on (its lock was taken since the kept reply was
// read), and callers that arrive while a build runs wait for it and share
// it. A change the engine finished before a call began is always in that
// call's reply.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "engine/chats/home_read.h"

namespace zelvo::engine {
class Engine;
}

namespace zelvo::webhost {

// The reply's text: {requests, items (homeItems), self}.
json::RawJson homeReply(const engine::HomeParts& parts);

class HomeCache {
 public:
  HomeCache() = default;
  HomeCache(const HomeCache&) = delete;
  HomeCache& operator=(const HomeCache&) = delete;

  // The reply for `e`, which must be the same engine on every call (a
  // cache belongs to one engine run). Safe for concurrent use.
  json::RawJson Reply(engine::Engine& e);

 private:
  struct Kept {
    uint64_t mark = 0;  // the engine lock hold the reply was read under
    std::string text;
  };
  std::mutex mu_;
  std::condition_variable built_;
  std::optional<Kept> kept_;
  bool building_ = false;
  uint64_t builds_ = 0;  // builds finished; wakes the callers that waited
};

}  // namespace zelvo::webhost
