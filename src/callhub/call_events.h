// The one-to-one call page's records: its events (`CallEv`), its media keys
// (`KeysOut`) and the event list the hub keeps for the current call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/secret.h"
#include "base/wake_signal.h"
#include "core/groups/callkeys.h"

namespace zelvo::callhub {

// A call's two 32-byte media keys as one page receives them. `kid` is 0 for
// the caller's keys and 1 for the callee's. The keys wipe themselves; only
// the JSON text handed to the page holds another copy.
struct KeysOut {
  Secret send;
  Secret recv;
  int64_t kid = 0;

  static KeysOut From(core::CallKeyPair&& pair, int64_t kid) {
    return KeysOut{std::move(pair.Send), std::move(pair.Recv), kid};
  }
};

// One page event. `keys` rides only on the first copy of an "answer" event
// that a poll hands out.
struct CallEv {
  int64_t seq = 0;
  std::string op;  // answer, ring, busy, reject, hangup, waiting, waitingEnd
  std::string sdp;
  std::string reason;
  std::optional<KeysOut> keys;
  std::string id;
  std::string name;

  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("seq", &CallEv::seq),         json::F("op", &CallEv::op),
                      json::F("sdp", &CallEv::sdp, o),      json::F("reason", &CallEv::reason, o),
                      json::F("keys", &CallEv::keys, o),    json::F("id", &CallEv::id, o),
                      json::F("name", &CallEv::name, o)};
  }
};

// The events of the current call. Numbers only grow, across calls too, so a
// page never sees an old number again. Not locked: the call mutex guards it.
class CallEvents {
 public:
  // Numbers the event, appends it and wakes every waiting poll.
  void Push(CallEv ev);
  // Wakes every waiting poll without an event.
  void Kick() { wake_.Wake(); }
  // Empties the list for a new call; numbering goes on.
  void Clear() { list_.clear(); }
  // Copies of the events numbered above `after`, in order. The media keys
  // of an event leave with its first copy: later copies carry none.
  std::vector<CallEv> TakeAfter(int64_t after);
  // Wipes every key the list still holds.
  void WipeKeys();
  // The newest event whose op is one of hangup, reject and busy.
  const CallEv* LastEnd() const;
  // The gate the next change opens.
  std::shared_ptr<zelvo::Gate> Current() const { return wake_.Current(); }
  const std::vector<CallEv>& list() const { return list_; }

 private:
  std::vector<CallEv> list_;
  int64_t seq_ = 0;
  WakeSignal wake_;
};

}  // namespace zelvo::callhub

namespace zelvo::json {

// {"send":[0..255,...],"recv":[...],"kid":n}: the pages take the keys as
// arrays of numbers.
template <>
struct Codec<callhub::KeysOut> {
  static void Write(Writer& w, const callhub::KeysOut& k, unsigned);
  static bool IsEmpty(const callhub::KeysOut&) { return false; }
  // Keys only leave the program: reading them back is refused.
  static Status Read(const Value&, callhub::KeysOut&, unsigned) {
    return Fail(Error::New("json: media keys are never read"));
  }
};

}  // namespace zelvo::json
