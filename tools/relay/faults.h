// Fault switches: ways for a test to make the relay misbehave on purpose,
// set at run time while requests are being served. A switch applies to one
// request path ("/v1/box/get"; empty for every path) and, where it says so,
// to one mailbox; it fires for every matching request or for a given number
// of them. All operations are safe for concurrent use.
//
// A request names a mailbox when its body carries a "secret" (the mailbox is
// BoxAddr of it) or an "addr"; a batch put names none, so mailbox-bound
// switches reach it only through ForceItemStatus.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace zelvo::relay {

// Which requests a switch applies to.
struct FaultTarget {
  std::string path;  // exact request path; empty: every path
  Bytes box;         // mailbox address; empty: any mailbox or none
  int times = -1;    // how many matching requests it fires for; -1: all
};

// A reply forced in place of the real one; the request changes nothing.
struct ForcedReply {
  int status = 500;
  // The body's {"error"} text; with no text the body is {"error": ""}.
  std::string error;
  // The "Retry-After" header as sent (any text, "30", "0", "abc"); empty:
  // no header.
  std::string retry_after;
  // When set, the body sent as it stands in place of {"error"} (the
  // mailbox, TURN and file upload calls only).
  std::string body;
};

// What the HTTP layer must do for one request after asking the switches.
struct FaultPlan {
  std::chrono::milliseconds delay{0};   // wait before handling
  std::optional<ForcedReply> reply;     // answer this instead
  bool cut_mid_body = false;            // send half the reply body, then close
};

class FaultSwitches {
 public:
  // Answers matching requests with `reply` and does nothing else.
  void Force(FaultTarget target, ForcedReply reply);
  // Holds matching requests for `delay` before handling them.
  void Delay(FaultTarget target, std::chrono::milliseconds delay);
  // Sends the reply headers and about half of the body of matching requests
  // (the request itself is carried out), then closes the connection.
  void CutMidBody(FaultTarget target);

  // Batch puts answer a bare 404 whose text is not the mailbox text, as a
  // relay without the batch call would.
  void DisableBatch(bool disabled = true);
  // Batch items for `box` get `status` instead of being stored.
  void ForceItemStatus(const Bytes& box, int status);
  // Every batch put answers exactly {"res": statuses}, whatever it carried,
  // and stores nothing; an empty list clears the switch.
  void ForceBatchReply(std::vector<int> statuses);
  // Every call naming `box` answers the mailbox-gone 404 although the
  // mailbox lives on and keeps its messages.
  void ReportGone(const Bytes& box, bool gone = true);
  // Reads of `box` answer "last": `last` whatever they return; nullopt clears.
  void LieLast(const Bytes& box, std::optional<int64_t> last);

  // Removes every switch.
  void Clear();

  // Consulted by the HTTP layer for each request; counts the firing.
  FaultPlan Plan(const std::string& path, const Bytes& box);
  bool BatchDisabled() const;
  std::optional<int> ItemStatus(const Bytes& box) const;
  std::vector<int> BatchReply() const;
  bool Gone(const Bytes& box) const;
  std::optional<int64_t> Last(const Bytes& box) const;

 private:
  struct Rule {
    FaultTarget target;
    std::chrono::milliseconds delay{0};
    std::optional<ForcedReply> reply;
    bool cut = false;
  };
  static bool matches(const FaultTarget& t, const std::string& path, const Bytes& box);

  mutable std::mutex mu_;
  std::vector<Rule> rules_;
  bool batch_disabled_ = false;
  std::map<Bytes, int> item_status_;
  std::vector<int> batch_reply_;
  std::map<Bytes, bool> gone_;
  std::map<Bytes, int64_t> last_;
};

}  // namespace zelvo::relay
