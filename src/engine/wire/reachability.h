// Unreachable contacts: a contact's mailbox reported gone is marked per
// device (in the "state" record), its rows are parked once the mark
// outlives kUnreachGraceMs, and marks and parking go as soon as the
// contact is heard from. On the main device members unreachable for
// kUnreachLongMs are removed from the groups this account administers.
//
// Locking: BoxGone, Reached and RemoveGone take the engine lock, DropGone
// runs without it; every other call expects it held.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "core/account/contact.h"
#include "engine/wire/outbox_row.h"

namespace zelvo::engine {

// How long a contact's mailbox may be reported gone before its rows are
// parked and the contact counts as unreachable.
inline constexpr int64_t kUnreachGraceMs = 120'000;
// Unreachable this long: removed from the groups this account administers.
inline constexpr int64_t kUnreachLongMs = 2'592'000'000;
// At most one removal attempt per group and member this often.
inline constexpr int64_t kUnreachRetryMs = 3'600'000;

// One planned removal of an unreachable member from a group.
struct GonePair {
  std::string g;    // group ID
  std::string key;  // the member's DH key, lower-case hex
  bool operator==(const GonePair&) const = default;
};

struct Context;

class Reachability {
 public:
  explicit Reachability(Context& e) : e_(e) {}
  Reachability(const Reachability&) = delete;
  Reachability& operator=(const Reachability&) = delete;

  // A contact's row refused with a gone mailbox: true when it was dropped
  // or parked, false while the contact is within its grace (the row stays).
  bool BoxGone(const Outgoing& r);
  // A delivery to device `dev` of the contact succeeded.
  void Reached(const std::string& contact, core::DevID dev);
  // The contact was heard from: its marks go and its parked rows are sent.
  void Back(const std::string& contact);
  // Since when every target device of `c` has failed (Unix ms), once that
  // is kUnreachGraceMs old; 0 = reachable.
  int64_t Since(const core::Contact& c) const;
  bool Long(const core::Contact& c) const;
  // Marks a pending message sent once no unparked row of it is left for
  // the chat; true when it did (the chat was written).
  bool Settle(const std::string& chat, const std::string& msg);
  // Forgets the marks of removed contacts; on the main device plans the
  // removal of long-unreachable members from the groups this account
  // administers, at most once every kUnreachRetryMs per group and member.
  std::vector<GonePair> Sweep();
  // Carries out the planned removals; failures are logged.
  void DropGone(const std::vector<GonePair>& gone);
  Status RemoveGone(const std::string& group, const std::string& hex_key);

 private:
  // The lists and every group chat shared with the contact changed
  // (OnChange runs on a task of its own).
  void tell(const std::string& contact);
  // The first failure of this device, marked now when it has none.
  int64_t markGone(const std::string& contact, core::DevID dev);
  // The mailbox that device `dev` of `c` is reached at, or none.
  std::optional<Bytes> curBox(const core::Contact& c, core::DevID dev) const;

  Context& e_;
  std::map<std::string, int64_t> tried_;  // group ID + "/" + hex key → last removal attempt
};

}  // namespace zelvo::engine
