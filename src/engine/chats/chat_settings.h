// One chat's local settings as the host and the pages see them, and the
// fixed values the settings are checked against. The operations are the
// Engine's (engine.h: SetPinned, SetArchived, SetMute, SetLook, SetSound,
// ChatSettings, Sounds, listOpSync). Plain values and pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace zelvo::engine {

// The mute durations SetMute takes besides 0 (unmute), in seconds.
inline constexpr int64_t kMuteHours = 28'800;
inline constexpr int64_t kMuteWeek = 604'800;
inline constexpr int64_t kMuteForeverSeconds = -1;
// Colour indexes run 0 (none) to kBubbleColors, wallpapers 0 to kWallCount.
inline constexpr int64_t kBubbleColors = 12;
inline constexpr int64_t kWallCount = 6;
// At most this many visible chats are pinned at once.
inline constexpr int64_t kMaxPins = 5;
// The longest sound text, in bytes.
inline constexpr size_t kMaxSoundBytes = 512;

struct ChatSet {
  bool Pinned = false;
  bool Archived = false;
  bool Hidden = false;
  bool Muted = false;      // muted now
  bool Forever = false;    // muted for ever
  int64_t MuteUntil = 0;   // Unix ms while muted, else 0
  int64_t Color = 0;
  int64_t Wall = 0;
  std::string Sound;       // "" = the default sound
  bool operator==(const ChatSet&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("pinned", &ChatSet::Pinned), json::F("arch", &ChatSet::Archived),
                      json::F("hidden", &ChatSet::Hidden), json::F("muted", &ChatSet::Muted),
                      json::F("forever", &ChatSet::Forever), json::F("until", &ChatSet::MuteUntil),
                      json::F("color", &ChatSet::Color),   json::F("wall", &ChatSet::Wall),
                      json::F("sound", &ChatSet::Sound)};
  }
};

// A notification sound the settings accept: "" (the default), one of the
// built-in "1" to "4", or a "content://" or "android.resource://" address
// with something after the prefix, of at most kMaxSoundBytes bytes, all
// printable ASCII without space.
bool ValidSound(std::string_view sound);

}  // namespace zelvo::engine
