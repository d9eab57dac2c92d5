// The home list: one row per visible chat (notes to self, pairwise
// contacts, groups), the tabs with their unread counts, and the archive.
// The rows are made under the engine lock (ChatDesk::homeRows); filtering,
// counting and sorting here are pure and run on private copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/errors.h"
#include "engine/life/prefs.h"
#include "engine/chats/search.h"

namespace zelvo::engine {

struct HomeItem {
  std::string Chat;
  std::string Kind;  // "self", "contact" or "group"
  std::string ID;    // "self", the contact ID or the group ID
  std::string Name;
  std::string K;     // self: its label key
  int64_t Trust = 0;
  bool Web = false;
  bool Call = false;  // a group call is going on in a group not left
  bool Left = false;
  int64_t Last = 0;   // Unix ms of the newest message that is not scheduled
  int64_t Unread = 0;
  int64_t Pin = 0;    // pin stamp, 0 = not pinned
  bool Archived = false;
  bool Muted = false;
  std::string Draft;
  std::optional<Preview> Prev;
  bool operator==(const HomeItem&) const = default;
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("chat", &HomeItem::Chat),   json::F("kind", &HomeItem::Kind),
                      json::F("id", &HomeItem::ID),       json::F("name", &HomeItem::Name),
                      json::F("k", &HomeItem::K, o),      json::F("trust", &HomeItem::Trust),
                      json::F("web", &HomeItem::Web),     json::F("call", &HomeItem::Call),
                      json::F("left", &HomeItem::Left),   json::F("last", &HomeItem::Last),
                      json::F("unread", &HomeItem::Unread), json::F("pin", &HomeItem::Pin),
                      json::F("arch", &HomeItem::Archived), json::F("muted", &HomeItem::Muted),
                      json::F("draft", &HomeItem::Draft), json::F("prev", &HomeItem::Prev, o)};
  }
};

struct HomeList {
  std::string Folder;  // the tab actually shown
  std::vector<HomeItem> Items;
  std::vector<FolderTab> Tabs;
  int64_t ArchChats = 0;
  int64_t ArchUnread = 0;
  bool operator==(const HomeList&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("folder", &HomeList::Folder), json::F("items", &HomeList::Items),
                      json::F("tabs", &HomeList::Tabs),     json::F("arch", &HomeList::ArchChats),
                      json::F("archUnread", &HomeList::ArchUnread)};
  }
};

// The rows of tab `tab` (unknown keys show "all"), every tab with its
// count of unread, unmuted chats, and the archive's counts; archived rows
// appear in no tab.
HomeList orderHome(std::vector<HomeItem> rows, std::string_view tab, const std::vector<Folder>& folders);

// The archived rows, sorted.
std::vector<HomeItem> archivedItems(std::vector<HomeItem> rows);

// Stable: pinned rows first, the earliest pin on top; then newest first
// (an empty notes-to-self chat counts as newest of all); then by name and
// by chat key, comparing bytes.
void sortHome(std::vector<HomeItem>& rows);

}  // namespace zelvo::engine
