// The home screen's rows of chats (also the rows of the hidden chats): one
// row per contact, then one per group, newest first and, at equal times, by
// name in byte order.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "base/json.h"
#include "engine/groups/groups.h"
#include "engine/life/host_types.h"

namespace zelvo::webhost {

struct HomeRow {
  std::string kind;  // "contact" or "group"
  std::string id;    // contact ID or group ID
  std::string name;
  int64_t trust = 0;  // always 1 for a group
  bool web = false;
  int64_t last = 0;   // Unix ms of the last message
  bool call = false;  // a group call is going on in a group not left
  bool left = false;
  std::string draft;
  bool operator==(const HomeRow&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("kind", &HomeRow::kind), json::F("id", &HomeRow::id),
                      json::F("name", &HomeRow::name), json::F("trust", &HomeRow::trust),
                      json::F("web", &HomeRow::web),   json::F("last", &HomeRow::last),
                      json::F("call", &HomeRow::call), json::F("left", &HomeRow::left),
                      json::F("draft", &HomeRow::draft)};
  }
};

// The rows, sorted; empty (never null when encoded) without chats.
std::vector<HomeRow> homeItems(const std::vector<engine::Contact>& contacts,
                               const std::vector<engine::Group>& groups);

}  // namespace zelvo::webhost
