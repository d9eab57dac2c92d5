// The group call page's records: its events (`GroupEv`), its media keys
// (`GroupKeysOut`) and participant names, and the event list the hub keeps
// for the open group page.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "base/secret.h"
#include "base/wake_signal.h"

namespace zelvo::callhub {

// One media key as the page takes it: key ID 1 to 65,535, version, and the
// 32 bytes (written as an array of numbers 0 to 255).
struct GroupKeyOut {
  int64_t kid = 0;
  int64_t ver = 0;
  Secret key;
};

// The keys of one "keys" event. `recv` is written as null when empty.
struct GroupKeysOut {
  GroupKeyOut send;
  std::vector<GroupKeyOut> recv;
  int64_t switchMs = 0;

  // A copy with fresh key buffers.
  GroupKeysOut Copy() const { return *this; }
};

// One participant as the page names it.
struct GroupNameOut {
  std::string name;
  bool verified = false;  // trust 1
  bool changed = false;   // trust 2: keys replaced
  bool web = false;       // uses the browser build
  static constexpr auto JsonFields() {
    return std::tuple{json::F("name", &GroupNameOut::name), json::F("verified", &GroupNameOut::verified),
                      json::F("changed", &GroupNameOut::changed), json::F("web", &GroupNameOut::web)};
  }
};

// One page event: "keys", "names", "move" or "end".
struct GroupEv {
  int64_t seq = 0;
  std::string op;
  std::string room;  // move
  std::string tag;   // move
  std::optional<GroupKeysOut> keys;
  std::map<std::string, GroupNameOut> names;  // key ID in decimal
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("seq", &GroupEv::seq),       json::F("op", &GroupEv::op),
                      json::F("room", &GroupEv::room, o),  json::F("tag", &GroupEv::tag, o),
                      json::F("keys", &GroupEv::keys, o),  json::F("names", &GroupEv::names, o)};
  }
};

// The events of the open group page. Numbers only grow, across calls too.
// Not locked: the group mutex guards it.
class GroupEvents {
 public:
  // Numbers the event, appends it and wakes every waiting poll.
  void Push(GroupEv ev);
  // Empties the list; numbering goes on. Keys still listed are wiped.
  void Clear();
  // The events numbered above `after`, in order. An event's keys leave with
  // the first copy that takes them: the listed keys are wiped and detached,
  // so a later take gets the event without keys.
  std::vector<GroupEv> Take(int64_t after);
  // Wipes and detaches every key the list still holds.
  void WipeKeys();
  // The gate the next change opens.
  std::shared_ptr<Gate> Current() const { return wake_.Current(); }
  int64_t LastSeq() const { return seq_; }
  const std::vector<GroupEv>& list() const { return list_; }

 private:
  std::vector<GroupEv> list_;
  int64_t seq_ = 0;
  WakeSignal wake_;
};

}  // namespace zelvo::callhub

namespace zelvo::json {

template <>
struct Codec<callhub::GroupKeyOut> {
  static void Write(Writer& w, const callhub::GroupKeyOut& k, unsigned);
  static bool IsEmpty(const callhub::GroupKeyOut&) { return false; }
  // Keys only leave the program: reading them back is refused.
  static Status Read(const Value&, callhub::GroupKeyOut&, unsigned) {
    return Fail(Error::New("json: media keys are never read"));
  }
};

template <>
struct Codec<callhub::GroupKeysOut> {
  static void Write(Writer& w, const callhub::GroupKeysOut& k, unsigned);
  static bool IsEmpty(const callhub::GroupKeysOut&) { return false; }
  static Status Read(const Value&, callhub::GroupKeysOut&, unsigned) {
    return Fail(Error::New("json: media keys are never read"));
  }
};

}  // namespace zelvo::json
