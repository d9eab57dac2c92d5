// The home list: rows from the account, the chats and the preferences,
// tabs with their unread counts, the order of the rows, and the archive.
#include "engine/chats/home.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>

#include "engine/calls/group_call_desk.h"
#include "engine/chats/chat_desk.h"
#include "engine/chats/folders.h"
#include "engine/engine.h"

namespace zelvo::engine {
namespace {

// Builds the rows of the home screen and sorts them into tabs and the archive. ChatDesk::homeRows
// gathers the rows from account, preferences and chats under the engine lock; Home and Archive
// then release it and filter, count and sort their own copies. Unread counts are kept per chat
// between calls instead of being counted anew for every list.
constexpr std::string_view kSelfLabel = "lbl.home.saved";

// Which rows a tab admits: built-in tabs by their key, folders by their
// chat list.
struct TabFilter {
  std::string_view key;
  const std::set<std::string, std::less<>>* chats = nullptr;  // folders only

  // A set of chats takes precedence over the key, so a folder never reaches the built-in
  // comparisons. Any other key admits every row.
  bool admits(const HomeItem& row) const {
    if (chats) return chats->contains(row.Chat);
    if (key == "unread") return row.Unread > 0;
    if (key == "personal") return row.Kind == "contact";
    if (key == "groups") return row.Kind == "group";
    return true;
  }
};

// An empty notes-to-self chat gets the largest possible time and so leads the unpinned rows; once
// it has a message, its real time counts.
int64_t effectiveTime(const HomeItem& row) {
  return row.Chat == kSelfChat && row.Last == 0 ? std::numeric_limits<int64_t>::max() : row.Last;
}

}  // namespace

void sortHome(std::vector<HomeItem>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const HomeItem& a, const HomeItem& b) {
    const bool pa = a.Pin != 0;
    const bool pb = b.Pin != 0;
    if (pa != pb) return pa;
    // A smaller stamp sorts higher: pins 100 and 200 put 100 on top. Equal stamps fall through to
    // the time.
    if (pa && a.Pin != b.Pin) return a.Pin < b.Pin;
    const int64_t ta = effectiveTime(a);
    const int64_t tb = effectiveTime(b);
    if (ta != tb) return ta > tb;
    if (a.Name != b.Name) return a.Name < b.Name;
    return a.Chat < b.Chat;
  });
}

HomeList orderHome(std::vector<HomeItem> rows, std::string_view tab, const std::vector<Folder>& folders) {
  HomeList out;
  std::vector<std::set<std::string, std::less<>>> folder_chats;
  folder_chats.reserve(folders.size());
  for (const FolderTab& t : BuiltInTabs()) out.Tabs.push_back(FolderTab{t.Key, t.Name, t.K, 0});
  for (const Folder& f : folders) {
    out.Tabs.push_back(FolderTab{FolderKey(f.Name), f.Name, "", 0});
    folder_chats.emplace_back(f.Chats.begin(), f.Chats.end());
  }
  std::vector<TabFilter> filters;
  size_t shown = 0;
  for (size_t i = 0; i < out.Tabs.size(); ++i) {
    const size_t builtin = BuiltInTabs().size();
    // Folder tabs follow the built-in ones, so with four built-in tabs, tab 5 uses folder set 1.
    // The filters hold views into out.Tabs and pointers into folder_chats, so neither may grow
    // from here on.
    filters.push_back(TabFilter{out.Tabs[i].Key, i < builtin ? nullptr : &folder_chats[i - builtin]});
    // Without a match shown stays 0, which selects the first tab.
    if (out.Tabs[i].Key == tab && shown == 0) shown = i;
  }
  out.Folder = out.Tabs[shown].Key;

  for (HomeItem& row : rows) {
    if (row.Archived) {
      ++out.ArchChats;
      // Sums unread messages, muted chats included, whereas the tab counts below count chats.
      out.ArchUnread += row.Unread;
      continue;
    }
    // A chat with five unread messages adds 1 to each tab that admits it. A muted chat adds
    // nothing, yet its row can still appear in the "unread" tab.
    if (row.Unread > 0 && !row.Muted) {
      for (size_t i = 0; i < filters.size(); ++i) {
        if (filters[i].admits(row)) ++out.Tabs[i].Unread;
      }
    }
    // The move comes last because the counting above still reads the row.
    if (filters[shown].admits(row)) out.Items.push_back(std::move(row));
  }
  sortHome(out.Items);
  return out;
}

std::vector<HomeItem> archivedItems(std::vector<HomeItem> rows) {
  std::erase_if(rows, [](const HomeItem& r) { return !r.Archived; });
  sortHome(rows);
  return rows;
}

// The count is taken once per chat and then served from unread_, so code that changes what is
// unread must also update or erase the entry. A chat absent from chats_ gives 0 and leaves no
// entry.
int64_t ChatDesk::unreadOf(const std::string& key) {
  auto it = e_.chats_.find(key);
  if (it == e_.chats_.end()) return 0;
  auto [kept, fresh] = unread_.try_emplace(key, 0);
  if (fresh) kept->second = static_cast<int64_t>(it->second.Unread());
  return kept->second;
}

std::vector<HomeItem> ChatDesk::homeRows() {
  const int64_t now = e_.nowMs();
  const bool previews = !e_.p_.NoPreview;
  std::vector<HomeItem> rows;
  rows.reserve(1 + e_.acc_.Contacts.size() + e_.acc_.Groups.size());

  // Looks up without inserting, so building the list adds no empty preference entries.
  auto prefsOf = [&](const std::string& chat) -> const ChatPrefs* {
    auto it = e_.p_.Chats.find(chat);
    return it == e_.p_.Chats.end() ? nullptr : &it->second;
  };

  // This row is filled separately from the others: it is always listed, and it gets no mute or
  // unread state.
  HomeItem self{.Chat = std::string(kSelfChat), .Kind = "self", .ID = std::string(kSelfChat),
                .Name = SavedName(), .K = std::string(kSelfLabel), .Trust = 1};
  if (const ChatPrefs* c = prefsOf(self.Chat)) {
    self.Pin = c->Pin;
    self.Archived = c->Archived;
    self.Draft = c->Draft;
  }
  self.Last = lastAt(self.Chat);
  if (previews) self.Prev = preview(self.Chat, now);
  rows.push_back(std::move(self));

  // Completes a contact or group row from its settings and history; false
  // for a hidden chat.
  auto complete = [&](HomeItem& row) {
    if (const ChatPrefs* c = prefsOf(row.Chat)) {
      // Leaves before the history is read, so nothing is computed for a hidden chat.
      if (c->Hidden) return false;
      row.Pin = c->Pin;
      row.Archived = c->Archived;
      row.Draft = c->Draft;
      row.Muted = c->MuteUntil > now;
    }
    row.Last = lastAt(row.Chat);
    if (previews) row.Prev = preview(row.Chat, now);
    row.Unread = unreadOf(row.Chat);
    return true;
  };

  for (const auto& c : e_.acc_.Contacts) {
    if (c->Group) continue;
    HomeItem row{.Chat = c->ID, .Kind = "contact", .ID = c->ID, .Name = c->Name, .Trust = c->Trust, .Web = c->Web};
    if (complete(row)) rows.push_back(std::move(row));
  }
  for (const auto& g : e_.acc_.Groups) {
    auto left = e_.acc_.Left.find(g->ID);
    // An entry in Left counts only when its value is true.
    const bool is_left = left != e_.acc_.Left.end() && left->second;
    HomeItem row{.Chat = GroupChat(g->ID), .Kind = "group", .ID = g->ID, .Name = g->Name, .Trust = 1,
                 .Call = !is_left && e_.groupCalls_->Known(g->ID) != nullptr, .Left = is_left};
    if (complete(row)) rows.push_back(std::move(row));
  }
  return rows;
}

HomeList Engine::Home(std::string_view tab) {
  std::vector<HomeItem> rows;
  std::vector<Folder> folders;
  {
    std::lock_guard lock(mu_);
    rows = chatDesk_->homeRows();
    // Copied under the same lock hold as the rows, so both show one state.
    folders = p_.Folders;
  }
  return orderHome(std::move(rows), tab, folders);
}

std::vector<HomeItem> Engine::Archive() {
  std::vector<HomeItem> rows;
  {
    std::lock_guard lock(mu_);
    rows = chatDesk_->homeRows();
  }
  return archivedItems(std::move(rows));
}

}  // namespace zelvo::engine
