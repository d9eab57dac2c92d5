// Per-chat settings: which keys name a chat, the checks of each setting,
// and the one edit step every setting goes through.
#include "engine/chats/chat_settings.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "core/account/sync.h"
#include "engine/chats/chat_desk.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/sync/own_sync.h"

namespace zelvo::engine {

// Each setter passes a small edit to listOpSync, which takes mu_, runs it on a copy of the chat's
// settings, and stores the copy only when the edit succeeded and changed something. Edits
// therefore run with the lock held and may call pins(), which takes none. chatKind decides which
// keys name a chat at all, and ChatSettings and Sounds read the stored values back under the same
// lock.
bool ValidSound(std::string_view sound) {
  if (sound.empty()) return true;
  if (sound.size() == 1) return sound[0] >= '1' && sound[0] <= '4';
  if (sound.size() > kMaxSoundBytes) return false;
  std::string_view rest;
  for (std::string_view prefix : {std::string_view("content://"), std::string_view("android.resource://")}) {
    if (sound.starts_with(prefix)) rest = sound.substr(prefix.size());
  }
  if (rest.empty()) return false;
  return std::all_of(sound.begin(), sound.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

std::string_view ChatDesk::chatKind(std::string_view chat) const {
  if (chat == kSelfChat) return "self";
  if (auto g = GroupOf(chat)) return GroupByID(e_.acc_, *g) ? "group" : "";
  auto c = e_.acc_.ContactByID(chat);
  // A contact record marked Group does not count as a chat of its own.
  return c && !c->Group ? "contact" : "";
}

bool ChatDesk::muted(const std::string& chat) const {
  auto it = e_.p_.Chats.find(chat);
  // The comparison is strict: at the very millisecond of MuteUntil the chat is no longer muted.
  return it != e_.p_.Chats.end() && it->second.MuteUntil > e_.nowMs();
}

std::pair<int64_t, int64_t> ChatDesk::pins() const {
  int64_t n = 0;
  int64_t high = 0;
  for (const auto& [chat, c] : e_.p_.Chats) {
    // Hidden chats and keys that no longer name a chat use up no pin slot.
    if (c.Pin == 0 || c.Hidden || chatKind(chat).empty()) continue;
    ++n;
    high = std::max(high, c.Pin);
  }
  return {n, high};
}

void ChatDesk::changedList() {
  // Runs the hook on its own task, because callers such as listOpSync still hold mu_ here.
  if (e_.hooks_.OnChange) e_.spawn([this] { e_.hooks_.OnChange(""); });
}

Status ChatDesk::listOpSync(std::string_view chat_key, bool on, bool sync,
                            const std::function<Status(ChatPrefs&)>& edit) {
  const std::string chat(chat_key);
  std::lock_guard lock(e_.mu_);
  if (chatKind(chat).empty()) return Fail(ErrChatNone());
  const ChatPrefs old = e_.rec_.cp(chat);
  // Only switching something on is refused for a hidden chat; it can still be unpinned or
  // unarchived.
  if (on && old.Hidden) return Fail(ErrChatHidden());
  ChatPrefs changed = old;
  if (Status s = edit(changed); !s) return s;
  // An edit without effect causes no write, no sync and no change event.
  if (changed == old) return {};
  if (Status s = e_.rec_.setCP(chat, [&](ChatPrefs& c) { c = changed; }); !s) return s;
  // Compared with the old values, so a pin that also clears the archive mark sends both in one
  // record.
  if (sync && (changed.Pin != old.Pin || changed.Archived != old.Archived)) {
    core::Sync s;
    s.Op = "chat";
    s.Chat = core::SyncChat{changed.Pin, changed.Archived};
    (void)e_.sync_->syncChat(chat, std::move(s));
  }
  changedList();
  return {};
}

Status ChatDesk::listOp(std::string_view chat, const std::function<Status(ChatPrefs&)>& edit) {
  return listOpSync(chat, false, false, edit);
}

Status Engine::SetPinned(std::string_view chat, bool on) {
  return chatDesk_->listOpSync(chat, on, true, [this, on](ChatPrefs& c) -> Status {
    if (!on) {
      c.Pin = 0;
      return {};
    }
    // Pinning again keeps the old stamp, and succeeds even when the limit is reached.
    if (c.Pin != 0) return {};
    auto [count, high] = chatDesk_->pins();
    // This chat has no pin yet, so it is not in the count: with five pinned, a sixth is refused.
    if (count >= kMaxPins) return Fail(ErrChatPinLimit());
    // Stamps only grow, so two pins in one millisecond still differ.
    c.Pin = std::max(nowMs(), high + 1);
    // Pinned and archived exclude each other; SetArchived clears the pin in the same way.
    c.Archived = false;
    return {};
  });
}

Status Engine::SetArchived(std::string_view chat, bool on) {
  return chatDesk_->listOpSync(chat, on, true, [on](ChatPrefs& c) -> Status {
    c.Archived = on;
    if (on) c.Pin = 0;
    return {};
  });
}

Status Engine::SetMute(std::string_view chat, int64_t seconds) {
  if (seconds != 0 && seconds != kMuteHours && seconds != kMuteWeek && seconds != kMuteForeverSeconds) {
    return Fail(ErrChatBadMute());
  }
  return chatDesk_->listOp(chat, [this, seconds](ChatPrefs& c) -> Status {
    // Tested first because the value is -1, which the last branch would turn into a time one
    // second ago.
    if (seconds == kMuteForeverSeconds) {
      c.MuteUntil = kMuteForever;
    } else if (seconds == 0) {
      c.MuteUntil = 0;
    } else {
      c.MuteUntil = nowMs() + seconds * 1000;
    }
    return {};
  });
}

Status Engine::SetLook(std::string_view chat, int64_t color, int64_t wall) {
  // Both upper bounds are allowed values: colour 12 and wallpaper 6 pass, 13 and 7 do not.
  if (color < 0 || color > kBubbleColors || wall < 0 || wall > kWallCount) return Fail(ErrChatBadLook());
  return chatDesk_->listOp(chat, [color, wall](ChatPrefs& c) -> Status {
    c.Color = color;
    c.Wall = wall;
    return {};
  });
}

Status Engine::SetSound(std::string_view chat, std::string_view sound) {
  if (!ValidSound(sound)) return Fail(ErrChatBadSound());
  return chatDesk_->listOp(chat, [s = std::string(sound)](ChatPrefs& c) -> Status {
    c.Sound = s;
    return {};
  });
}

std::pair<ChatSet, bool> Engine::ChatSettings(std::string_view chat_key) {
  const std::string chat(chat_key);
  std::lock_guard lock(mu_);
  if (chatDesk_->chatKind(chat).empty()) return {ChatSet{}, false};
  const ChatPrefs c = rec_.cp(chat);
  ChatSet set{.Pinned = c.Pin != 0, .Archived = c.Archived, .Hidden = c.Hidden, .Color = c.Color,
              .Wall = c.Wall, .Sound = c.Sound};
  // A mute that has run out stays stored but is reported as not muted, with MuteUntil 0.
  if (c.MuteUntil > nowMs()) {
    set.Muted = true;
    set.MuteUntil = c.MuteUntil;
    set.Forever = c.MuteUntil == kMuteForever;
  }
  return {set, true};
}

std::vector<std::string> Engine::Sounds() {
  std::lock_guard lock(mu_);
  // The set drops duplicates, so a sound shared by several chats is listed once, in sorted order.
  std::set<std::string> sounds;
  for (const auto& [chat, c] : p_.Chats) {
    if (!c.Sound.empty() && !chatDesk_->chatKind(chat).empty()) sounds.insert(c.Sound);
  }
  return {sounds.begin(), sounds.end()};
}

}  // namespace zelvo::engine
