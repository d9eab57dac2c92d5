// The account's mailbox and keys over time: the weekly move to a new
// mailbox and the reading of the retired ones until they close
// (rotation.cc), the cursor of each mailbox, and the post-quantum start and
// the signing-key notice towards contacts (pq.cc), main device only.
//
// The lock rule of life/context.h holds: the ticker's jobs take the engine
// lock themselves, never across a relay call; every other call expects it
// held.
#pragma once

#include <stop_token>

#include "base/secret.h"
#include "core/account/contact.h"
#include "engine/wire/box_cursor.h"

namespace zelvo::engine {

struct Context;

class KeyCare {
 public:
  explicit KeyCare(Context& e) : e_(e) {}
  KeyCare(const KeyCare&) = delete;
  KeyCare& operator=(const KeyCare&) = delete;

  // The ticker's jobs; each takes mu_ itself.
  void maybeRotate(std::stop_token stop);
  void pollOldBoxes(std::stop_token stop);
  // The stored cursor of the own mailbox `secret` opens.
  BoxCursor boxCursor(const Secret& secret);

  // Post-quantum start and the signing-key notice.
  void pqKick(core::Contact& c);
  void sendSigKey(core::Contact& c);

 private:
  Context& e_;
};

}  // namespace zelvo::engine
