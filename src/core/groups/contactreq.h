// Contact requests between members of a group. A group-only contact (a
// session that exists because of a shared group) becomes a full contact
// when one side asks with a "creq" and the other answers with a "cacc", or
// at once when both sides ask each other (opening the "creq" does that).
//
// The engine calls these under its account lock and sends the bodies they
// give through the contact's session. Every refusal leaves the account and
// the contact exactly as they were. Times are Unix ms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/unix_time.h"
#include "core/account/account.h"
#include "core/account/body.h"
#include "core/account/contact.h"

namespace zelvo::core {

// The longest note a contact request carries, in bytes.
inline constexpr size_t kMaxRequestText = 1000;

// Asks the group-only contact `c`, a member of the group `group_id`, to
// become a full contact: marks `c` asked at `now_ms` and gives the "creq"
// body carrying `text`. Errors, checked in this order: err.core.reqText (a
// note over kMaxRequestText bytes or not valid UTF-8),
// err.core.alreadyContact (`c` is not group-only), err.core.notMember (the
// group is not stored or left, or `c` is not a member of it).
Result<Body> ContactRequest(Account& a, Contact& c, std::string_view group_id, std::string_view text, UnixMillis now);

// The user accepts the request of the group-only contact `c`: it becomes a
// full contact and the "cacc" body of CaccBody comes back.
// err.core.alreadyContact for any other contact.
Result<Body> AcceptContact(const Account& a, Contact& c, UnixMillis now);

// A "cacc" body for `c`, which is marked as having been sent one. For a
// peer of level 0 (not known) or 5 and above the body carries the chat's
// timer, the account's default timer first becoming the chat's when it is
// set; older peers get no timer and the chat keeps its own.
Body CaccBody(const Account& a, Contact& c, UnixMillis now);

}  // namespace zelvo::core
