// What the page routes of calls and group calls answer alike: the fixed
// replies, the cap on a page's log line, and JSON written and then wiped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/secret.h"
#include "callhub/hub.h"

namespace zelvo::callhub::replies {

inline constexpr std::string_view kEmpty = "{}";
inline constexpr std::string_view kOk = R"({"ok":true})";
inline constexpr std::string_view kStale = R"({"stale":true})";
inline constexpr std::string_view kNoEvents = R"({"events":[]})";
// A body over its route's cap is refused whole: acting on the fields of a
// cut body could act on a call or room the page did not name.
inline constexpr std::string_view kTooBig = R"({"error":"tooBig"})";

inline constexpr size_t kLogCap = 16 * 1024;

// Writes the text and wipes it: it may hold media keys or the mailbox
// secret, and the page's copy is the response's.
inline void WriteSecretText(Response& resp, std::string& text) {
  resp.Write(text);
  SecureWipe(reinterpret_cast<uint8_t*>(text.data()), text.size());
}

// Writes `v` as one line of JSON, then wipes the text.
template <class T>
void WriteJson(Response& resp, const T& v) {
  std::string text = json::Encode(v);
  text += '\n';
  WriteSecretText(resp, text);
}

}  // namespace zelvo::callhub::replies
