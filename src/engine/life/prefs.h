// The user's preferences on this device, kept whole as the store record
// "prefs": device-wide settings, the application-lock settings, each chat's
// own settings and draft, the folders, the deletion memory and a few
// linked-device values. The engine holds one live copy under its lock and
// changes it only through the edit steps of life/records.h, which put the
// previous copy back when the write fails.
//
// Plain values; not safe for concurrent mutation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/json.h"

namespace zelvo::engine {

// The deletion memory (Prefs::Gone) keeps at most this many IDs, each at
// most this long.
inline constexpr size_t kGoneMax = 2'000;
inline constexpr int64_t kGoneKeepMs = 604'800'000;

// The most bytes a draft keeps.
inline constexpr size_t kMaxDraftBytes = 16'000;
// A MuteUntil of this value mutes for ever.
inline constexpr int64_t kMuteForever = std::numeric_limits<int64_t>::max();

// The application-lock settings. Every field is left out of the JSON when
// zero or empty; the engine keeps the record whole even where it reads only
// a few fields, so no write of "prefs" loses any of it.
struct LockCfg {
  Bytes Hash;  // Argon2id output of the PIN
  Bytes Salt;
  bool On = false;
  bool Bio = false;  // the platform's biometric unlock may unlock, with On
  int64_t After = 0;  // lock delay, seconds
  int64_t Fails = 0;
  int64_t Until = 0;
  int64_t Wait = 0;
  std::string Boot;
  int64_t Mono = 0;
  uint32_t T = 0;
  uint32_t M = 0;
  uint8_t P = 0;
  Bytes DHash;  // duress PIN; empty = none
  Bytes DSalt;
  uint32_t DT = 0;
  uint32_t DM = 0;
  uint8_t DP = 0;

  bool operator==(const LockCfg&) const = default;
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("hash", &LockCfg::Hash, o),   json::F("salt", &LockCfg::Salt, o),
                      json::F("on", &LockCfg::On, o),       json::F("bio", &LockCfg::Bio, o),
                      json::F("after", &LockCfg::After, o), json::F("fails", &LockCfg::Fails, o),
                      json::F("until", &LockCfg::Until, o), json::F("wait", &LockCfg::Wait, o),
                      json::F("boot", &LockCfg::Boot, o),   json::F("mono", &LockCfg::Mono, o),
                      json::F("t", &LockCfg::T, o),         json::F("m", &LockCfg::M, o),
                      json::F("p", &LockCfg::P, o),         json::F("dhash", &LockCfg::DHash, o),
                      json::F("dsalt", &LockCfg::DSalt, o), json::F("dt", &LockCfg::DT, o),
                      json::F("dm", &LockCfg::DM, o),       json::F("dp", &LockCfg::DP, o)};
  }
};

// One chat's settings. An entry whose fields are all zero is never kept: a
// chat without one reads as the all-zero value.
struct ChatPrefs {
  int64_t Pin = 0;  // pin stamp, Unix ms; 0 = not pinned
  bool Archived = false;
  bool Hidden = false;
  int64_t MuteUntil = 0;  // Unix ms; kMuteForever = for ever
  int64_t Color = 0;
  int64_t Wall = 0;
  std::string Sound;
  std::string Draft;    // valid UTF-8, at most kMaxDraftBytes
  std::string DraftRe;  // message the draft replies to
  int64_t Since = 0;
  int64_t SinceSrc = 0;
  bool ResetHid = false;

  bool IsZero() const { return *this == ChatPrefs{}; }
  bool operator==(const ChatPrefs&) const = default;
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("pin", &ChatPrefs::Pin, o),         json::F("arch", &ChatPrefs::Archived, o),
                      json::F("hidden", &ChatPrefs::Hidden, o),   json::F("mute", &ChatPrefs::MuteUntil, o),
                      json::F("color", &ChatPrefs::Color, o),     json::F("wall", &ChatPrefs::Wall, o),
                      json::F("sound", &ChatPrefs::Sound, o),     json::F("draft", &ChatPrefs::Draft, o),
                      json::F("draftre", &ChatPrefs::DraftRe, o), json::F("since", &ChatPrefs::Since, o),
                      json::F("sincesrc", &ChatPrefs::SinceSrc, o),
                      json::F("resethid", &ChatPrefs::ResetHid, o)};
  }
};

struct Folder {
  std::string Name;
  std::vector<std::string> Chats;  // chat keys; written as [] when empty
  bool operator==(const Folder&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("name", &Folder::Name), json::F("chats", &Folder::Chats)};
  }
};

// The defaults are the member initialisers: relay-only calls and a keyboard
// that does not learn are on; everything else is off or empty. Reading the
// record starts from them, so an absent key keeps its default.
struct Prefs {
  int64_t DefaultTimer = 0;  // seconds
  bool ForceRelay = true;
  bool Incognito = true;
  bool NoPreview = false;
  int64_t EnterSend = 0;  // 0 device's custom, 1 Enter sends, 2 Enter makes a new line
  std::optional<LockCfg> Lock;
  std::map<std::string, ChatPrefs> Chats;
  std::vector<Folder> Folders;
  std::map<std::string, int64_t> Gone;  // deletion memory
  int64_t SelfTimer = 0;
  int64_t LinkDays = 0;
  std::vector<std::string> HiddenG;

  bool operator==(const Prefs&) const = default;
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("deftimer", &Prefs::DefaultTimer), json::F("relay", &Prefs::ForceRelay),
                      json::F("incognito", &Prefs::Incognito),   json::F("noprev", &Prefs::NoPreview, o),
                      json::F("enter", &Prefs::EnterSend, o),    json::F("lock", &Prefs::Lock, o),
                      json::F("chats", &Prefs::Chats, o),        json::F("folders", &Prefs::Folders, o),
                      json::F("gone", &Prefs::Gone, o),          json::F("selftimer", &Prefs::SelfTimer, o),
                      json::F("linkdays", &Prefs::LinkDays, o),  json::F("hiddeng", &Prefs::HiddenG, o)};
  }
};

// The lock summary the settings pages and the calls hub read.
struct LockInfo {
  bool PIN = false;
  bool On = false;
  bool Bio = false;
  int64_t After = 0;
  bool Duress = false;  // never sent to the pages
  bool operator==(const LockInfo&) const = default;
};

// The lock summary of `lock`: all off without a PIN hash.
LockInfo LockSummary(const std::optional<LockCfg>& lock);

// The settings view, made fresh per call.
struct Settings {
  int64_t DefaultTimer = 0;
  bool ForceRelay = false;
  bool Incognito = false;
  bool Preview = false;
  int64_t EnterSend = 0;
  LockInfo Lock;
  bool ReadReceipts = false;
  bool operator==(const Settings&) const = default;
};

// A draft as it is kept: invalid UTF-8 sequences dropped; nothing when only
// white space is left; else cut to the longest valid prefix of at most
// kMaxDraftBytes bytes. The kept text is not trimmed.
std::string CleanDraft(std::string_view text);

// Drops every entry of `chats` that is all zero.
void DropZeroEntries(std::map<std::string, ChatPrefs>& chats);

}  // namespace zelvo::engine
