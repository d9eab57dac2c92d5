// The two read-only views of chat histories: the preview of a chat's
// newest shown message (the home list's second line) and search over chat
// names and message texts. The operations are the Engine's (engine.h:
// Search; preview and authorName under the lock); the pieces here are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/groups/callrec.h"
#include "core/groups/chat.h"
#include "i18n/text.h"

namespace zelvo::engine {

// Characters of a preview's text.
inline constexpr size_t kPreviewChars = 60;
// Characters of a query that search uses, and the most hits it gives.
inline constexpr size_t kMaxQueryChars = 100;
inline constexpr size_t kMaxHits = 200;

// The second line of a home row. It never holds the content of a view-once
// or timed message.
struct Preview {
  std::string Text;  // clipped text, caption or poll question
  std::string K;     // lbl.prev.* label key
  bool Mine = false;
  std::string From;  // group: the sender's name ("" once they left)
  std::optional<core::CallNote> Call;
  std::string Sys;
  i18n::Text SysK;
  i18n::Text TextK;
  bool operator==(const Preview&) const = default;
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("text", &Preview::Text, o), json::F("k", &Preview::K, o),
                      json::F("mine", &Preview::Mine, o), json::F("from", &Preview::From, o),
                      json::F("call", &Preview::Call, o), json::F("sys", &Preview::Sys, o),
                      json::F("sysk", &Preview::SysK, o), json::F("textk", &Preview::TextK, o)};
  }
};

// One search result: a chat's name (Msg and At empty) or one message.
struct Hit {
  std::string Chat;
  std::string Name;
  std::string Msg;
  std::string Text;  // the snippet, or the name for a name hit
  int64_t At = 0;    // Unix ms
  bool operator==(const Hit&) const = default;
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("chat", &Hit::Chat), json::F("name", &Hit::Name), json::F("msg", &Hit::Msg, o),
                      json::F("text", &Hit::Text), json::F("at", &Hit::At, o)};
  }
};

// The newest message of `chat` a preview may show at `now_ms`: not
// scheduled, not a view-once message already viewed, not expired. Null
// when there is none.
const core::Msg* lastShown(const core::Chat& chat, int64_t now_ms);

// The preview of `m`, the message lastShown gave, without its sender's
// name (the caller fills From); none when there is nothing to show.
std::optional<Preview> previewOf(const core::Msg& m);

// The text search looks in: "" for system, call, deleted, scheduled,
// expired and view-once messages; the question of a poll; else the text
// (a photo's caption). A view into `m`.
std::string_view searchText(const core::Msg& m, int64_t now_ms);

}  // namespace zelvo::engine
