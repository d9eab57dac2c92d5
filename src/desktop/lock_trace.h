// A log of the page's lock and unlock as the program sees it: the session
// calls that open, lock and unlock the account ("start", "lock", "unlock",
// "unlockBio") each get a line when they are asked and one when they are
// answered, with how long they took and what the answer said of the lock
// (its "ok", "bad", "wait", "locked" and "stopped" members, or the error).
// Nothing else of the arguments or the answer is written: a PIN never is.
//
// A lock that goes wrong between the page, the bridge and the session then
// shows in the program's log which call hung, failed or never came.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "pagebridge/dispatcher.h"

namespace zelvo::desktop {

// Whether `m` is one of the traced methods.
bool LockMethod(std::string_view m);

// What the answer of a traced call says of the lock: "ok", "bad", "wait=N",
// "locked", "stopped" (each member that is true or a positive number), or
// "failed: <error>"; "answered" for an answer that says none of them.
std::string LockAnswer(const Result<pagebridge::Outcome>& result);

// `inner` with its traced calls logged; `clock` times them and must outlive
// the dispatcher. Null stays null.
std::shared_ptr<pagebridge::Dispatcher> TraceLockCalls(std::shared_ptr<pagebridge::Dispatcher> inner,
                                                       const Clock& clock);

}  // namespace zelvo::desktop
