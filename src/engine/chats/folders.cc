// The user's chat folders: the name rules, the four editing operations, the
// clean-up after leaving a group, and the list edits of moved or forgotten
// chats.
#include "engine/calls/call_book.h"
#include "engine/chats/folders.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "base/log.h"
#include "base/utf8.h"
#include "core/names.h"
#include "engine/chats/chat_desk.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/sync/own_sync.h"
#include "i18n/render.h"

namespace zelvo::engine {
namespace {

// Validates folder names and lists, and changes the folders kept in the preferences. The free
// functions work on their arguments and return copies, while the Engine methods hold the engine
// lock from lookup to write, which keeps a found index valid inside the editPrefs callback. Each
// of those methods checks everything first, writes through editPrefs, and only after a successful
// write calls syncFolders and changedList. Folders are looked up by exact name, but uniqueness is
// judged on case-folded names.
std::u32string caseFolded(std::string_view s) {
  std::u32string out;
  for (std::string_view rest = s; !rest.empty();) {
    Utf8Rune r = DecodeUtf8(rest);
    // Simple folding maps one code point to one code point, so "Work" equals "wORK", but "ß" does
    // not equal "ss".
    out.push_back(static_cast<char32_t>(u_foldCase(static_cast<UChar32>(r.code_point), U_FOLD_CASE_DEFAULT)));
    rest.remove_prefix(static_cast<size_t>(r.size));
  }
  return out;
}

}  // namespace

std::string FolderKey(std::string_view name) { return "f:" + std::string(name); }

std::string tabLabel(std::string_view key) { return i18n::Render("ru", i18n::T(std::string(key))); }

bool sameFolded(std::string_view a, std::string_view b) { return caseFolded(a) == caseFolded(b); }

bool folderNameValid(std::string_view name) {
  // Comes first because the decoding loop below and the folding in sameFolded walk the bytes as
  // UTF-8.
  if (!IsValidUtf8(name)) return false;
  // Counts characters, not bytes: 32 Cyrillic letters take 64 bytes and still fit.
  const size_t n = core::CharCount(name);
  if (n == 0 || n > kMaxFolderNameChars) return false;
  for (std::string_view rest = name; !rest.empty();) {
    Utf8Rune r = DecodeUtf8(rest);
    if (core::InvisibleDenied(r.code_point)) return false;
    rest.remove_prefix(static_cast<size_t>(r.size));
  }
  const auto& tabs = BuiltInTabs();
  return std::none_of(tabs.begin(), tabs.end(), [&](const FolderTab& t) { return sameFolded(t.Name, name); });
}

bool foldersValid(const std::vector<Folder>& folders) {
  if (folders.size() > kMaxFolders) return false;
  for (size_t i = 0; i < folders.size(); ++i) {
    if (!folderNameValid(folders[i].Name)) return false;
    // Comparing with earlier folders only covers each pair once, and those names have already
    // passed folderNameValid. Ten folders need at most 45 comparisons.
    for (size_t j = 0; j < i; ++j) {
      if (sameFolded(folders[i].Name, folders[j].Name)) return false;
    }
  }
  return true;
}

bool inAnyFolder(const std::vector<Folder>& folders, std::string_view chat) {
  return std::any_of(folders.begin(), folders.end(), [&](const Folder& f) {
    return std::find(f.Chats.begin(), f.Chats.end(), chat) != f.Chats.end();
  });
}

std::vector<Folder> withoutChat(const std::vector<Folder>& folders, std::string_view chat) {
  std::vector<Folder> out = folders;
  for (Folder& f : out) std::erase(f.Chats, chat);
  return out;
}

std::vector<Folder> renameChat(const std::vector<Folder>& folders, std::string_view from, std::string_view to) {
  std::vector<Folder> out = folders;
  for (Folder& f : out) {
    if (std::find(f.Chats.begin(), f.Chats.end(), from) == f.Chats.end()) continue;
    std::vector<std::string> chats;
    for (const std::string& key : f.Chats) {
      std::string next = key == from ? std::string(to) : key;
      // Keeps the first place of a key. Renaming b to d in [a, b, d] gives [a, d], and renaming b
      // to a in [a, b, c] gives [a, c].
      if (std::find(chats.begin(), chats.end(), next) == chats.end()) chats.push_back(std::move(next));
    }
    f.Chats = std::move(chats);
  }
  return out;
}

// index is the folder being replaced and is left out of the comparison, so a folder may keep its
// name or change only its case. With -1 no folder is left out.
bool ChatDesk::folderNameOK(std::string_view name, int64_t index) const {
  if (!folderNameValid(name)) return false;
  for (size_t i = 0; i < e_.p_.Folders.size(); ++i) {
    if (static_cast<int64_t>(i) != index && sameFolded(e_.p_.Folders[i].Name, name)) return false;
  }
  return true;
}

// Keeps the order of first mention, so [a, b, a] becomes [a, b]. One unknown or hidden chat
// refuses the whole list instead of being dropped from it.
Result<std::vector<std::string>> ChatDesk::folderChats(const std::vector<std::string>& chats) const {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> taken;
  for (const std::string& chat : chats) {
    if (!taken.insert(chat).second) continue;
    if (chatKind(chat).empty()) return Fail(ErrChatNone());
    if (e_.rec_.cp(chat).Hidden) return Fail(ErrChatHidden());
    out.push_back(chat);
  }
  return out;
}

namespace {

// The position of the folder named exactly `name`, or -1.
int64_t folderAt(const std::vector<Folder>& folders, std::string_view name) {
  for (size_t i = 0; i < folders.size(); ++i) {
    if (folders[i].Name == name) return static_cast<int64_t>(i);
  }
  return -1;
}

}  // namespace

std::vector<Folder> Engine::Folders() {
  std::lock_guard lock(mu_);
  // The copy is made before the lock guard is destroyed, so the caller gets a list of its own.
  return p_.Folders;
}

// An empty old adds a folder; otherwise the folder of that name is replaced as a whole, name and
// chats together.
Status Engine::SetFolder(std::string_view old, std::string_view name_in, const std::vector<std::string>& chats) {
  // Trimmed here because folderNameValid does not trim; the trimmed form is both checked and
  // stored.
  const std::string name(core::TrimSpace(name_in));
  std::lock_guard lock(mu_);
  int64_t at = -1;
  if (!old.empty()) {
    at = folderAt(p_.Folders, old);
    if (at < 0) return Fail(ErrFolderNone());
  }
  if (!chatDesk_->folderNameOK(name, at)) return Fail(ErrFolderName());
  // The limit applies to adding only, so with ten folders the existing ones can still be changed.
  if (old.empty() && p_.Folders.size() >= kMaxFolders) return Fail(ErrFolderLimit());
  Result<std::vector<std::string>> list = chatDesk_->folderChats(chats);
  if (!list) return Fail(list.error());
  Folder folder{name, std::move(*list)};
  Status s = rec_.editPrefs([&](Prefs& p) {
    if (at < 0) {
      p.Folders.push_back(std::move(folder));
    } else {
      // Writing to the same index keeps the folder's place among the tabs.
      p.Folders[static_cast<size_t>(at)] = std::move(folder);
    }
  });
  if (!s) return s;
  sync_->syncFolders();
  chatDesk_->changedList();
  return {};
}

Status Engine::DeleteFolder(std::string_view name) {
  std::lock_guard lock(mu_);
  const int64_t at = folderAt(p_.Folders, name);
  if (at < 0) return Fail(ErrFolderNone());
  if (Status s = rec_.editPrefs([&](Prefs& p) { p.Folders.erase(p.Folders.begin() + at); }); !s) return s;
  sync_->syncFolders();
  chatDesk_->changedList();
  return {};
}

Status Engine::SetInFolder(std::string_view name, std::string_view chat_key, bool on) {
  const std::string chat(chat_key);
  std::lock_guard lock(mu_);
  const int64_t at = folderAt(p_.Folders, name);
  if (at < 0) return Fail(ErrFolderNone());
  // Only adding checks the chat. Removal works for a chat that has since become hidden or unknown.
  if (on) {
    if (chatDesk_->chatKind(chat).empty()) return Fail(ErrChatNone());
    if (rec_.cp(chat).Hidden) return Fail(ErrChatHidden());
  }
  const auto& listed = p_.Folders[static_cast<size_t>(at)].Chats;
  // The chat is already as asked, so there is no write and no sync. This also keeps push_back
  // below from listing a chat twice.
  if ((std::find(listed.begin(), listed.end(), chat) != listed.end()) == on) return {};
  Status s = rec_.editPrefs([&](Prefs& p) {
    auto& chats = p.Folders[static_cast<size_t>(at)].Chats;
    if (on) {
      chats.push_back(chat);
    } else {
      std::erase(chats, chat);
    }
  });
  if (!s) return s;
  sync_->syncFolders();
  chatDesk_->changedList();
  return {};
}

// Takes no lock itself, though it reads and edits the preferences, so the caller must hold the
// engine lock.
void ChatDesk::leftPrefs(const std::string& chat) {
  e_.callBook_->DropChat(chat);
  const ChatPrefs c = e_.rec_.cp(chat);
  // Saves a write when there is nothing to clear. DropChat above runs in either case.
  if (c.Pin == 0 && c.MuteUntil == 0 && c.Sound.empty() && !inAnyFolder(e_.p_.Folders, chat)) return;
  Status s = e_.rec_.editPrefs([&](Prefs& p) {
    // Only pin, mute and sound are reset; the entry stays, along with its archive flag, hidden
    // flag and draft.
    if (auto it = p.Chats.find(chat); it != p.Chats.end()) {
      it->second.Pin = 0;
      it->second.MuteUntil = 0;
      it->second.Sound.clear();
    }
    p.Folders = withoutChat(p.Folders, chat);
  });
  if (!s) Log("настройки покинутой группы не сохранены: " + s.error().Message());
}

}  // namespace zelvo::engine
