// What the page methods of the table share: the empty reply, replies made
// from the engine's views, the contact check and its change event, the
// phone's device gate, the notices of partial success and the reply of a
// PIN test. Each method turns its arguments (args.h) into one engine or hub
// operation and shapes the reply with these.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"
#include "webhost/method_table.h"

namespace zelvo::webhost {

// {}
inline json::RawJson emptyReply() { return json::RawJson{"{}"}; }

// A value encoded with the program's codec as the reply.
template <class T>
json::RawJson replyOf(const T& v) {
  return json::RawJson{json::Encode(v)};
}

// Bytes as the reply: base64 text, an absent value as null.
inline json::RawJson bytesReply(const std::optional<Bytes>& b) { return json::RawJson{json::Encode(b)}; }

// {} on success, else the operation's error unchanged.
Result<json::RawJson> doneOr(const Status& s);

// err.contact.notFound unless the engine knows a contact with this ID.
Status needContact(Sess& s, std::string_view id);

// Posts "contact" {id, isNew: false} while the call's engine run is current.
void contactChanged(Sess& s, std::string_view id);

// The host administers the account's devices and invites: a phone that is
// the account's main device.
bool devAdmin(Sess& s);

// The time the table's same-name search runs at, Unix ms.
int64_t tableNow(const Sess& s);

// The engine's two partial successes (a group message held for members on
// an old version, a forward that reached only some chats) become the reply
// {notice, noticeCode}; any other error stays the call's error; success is {}.
Result<json::RawJson> soft(const Status& s);

// The reply of a PIN test, a success even for a wrong PIN: {bad, error,
// errorCode (only when the error has a text), ok, wait (ms)}, and on
// success the member `name` holding the JSON text `raw` when a name is
// given (the hidden chats' "items", the unlocked account's "me").
std::string pinReply(std::chrono::milliseconds wait, const Status& status, std::string_view name = {},
                     std::string_view raw = {});

// pinReply as the call's reply, except that the duress PIN's error is
// returned as it is, so the dispatcher takes its duress path.
Result<json::RawJson> pinOut(std::chrono::milliseconds wait, const Status& status, std::string_view name = {},
                             std::string_view raw = {});

}  // namespace zelvo::webhost
