// The notes-to-self chat: its chat key and the summary the pages show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json.h"

namespace zelvo::engine {

// The chat key of the notes-to-self chat.
inline constexpr std::string_view kSelfChat = "self";

// The notes-to-self summary for the pages.
struct SelfInfo {
  int64_t Last = 0;  // Unix ms of the newest line that is not planned; 0 none
  std::string Draft;
  int64_t Timer = 0;  // the notes timer, seconds
  bool operator==(const SelfInfo&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("last", &SelfInfo::Last), json::F("draft", &SelfInfo::Draft),
                      json::F("timer", &SelfInfo::Timer)};
  }
};

}  // namespace zelvo::engine
