// The account pack a newly linked device receives from the main device: the
// account copy, the recent history of every visible chat, the settings a
// linked device takes over ("lprefs") and small thumbnails of recent
// photos, in one link pack (store/link_pack.h). The engine's side of it is
// in link_pack.cc; these are its records and its plain helpers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"
#include "core/link/link_account.h"
#include "engine/life/prefs.h"

namespace zelvo::engine {

// The pack before thumbnails, and with them, may not exceed this.
inline constexpr size_t kLinkPackMax = 15'728'640;
inline constexpr size_t kLinkThumbsMax = 4'194'304;  // all thumbnails together
inline constexpr int kLinkThumbCount = 300;
inline constexpr size_t kLinkThumbMax = 65'536;  // one thumbnail, written or read
inline constexpr size_t kLinkThumbFrame = 64;    // allowance per thumbnail record
// The history windows tried in turn, in days.
inline constexpr int kLinkWindows[] = {90, 30, 7};
// At most this many hidden group IDs are taken from a pack or a record.
inline constexpr size_t kHiddenGroupsMax = 1'000;

// The settings record "lprefs" of the pack.
struct LinkPrefs {
  int64_t DefaultTimer = 0;
  int64_t SelfTimer = 0;
  std::map<std::string, ChatPrefs> Chats;  // only pin, archive, mute, colour, wallpaper
  std::vector<Folder> Folders;
  int64_t Days = 0;
  std::vector<std::string> HiddenG;
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("deftimer", &LinkPrefs::DefaultTimer), json::F("selftimer", &LinkPrefs::SelfTimer, o),
                      json::F("chats", &LinkPrefs::Chats, o),        json::F("folders", &LinkPrefs::Folders, o),
                      json::F("days", &LinkPrefs::Days, o),          json::F("hiddeng", &LinkPrefs::HiddenG, o)};
  }
};

// A photo of the carried history.
struct PhotoAt {
  std::string chat, id;
  int64_t at = 0;  // the message time, Unix ms
};

// One packing attempt's snapshot, taken under the engine lock.
struct LinkSnap {
  std::unique_ptr<core::LinkAccount> acc;
  std::map<std::string, Bytes> chats;  // chat key → JSON of the trimmed chat
  LinkPrefs prefs;
  std::vector<PhotoAt> photos;  // newest first
  // Overwrites every chat record with zeros.
  void wipe();
  ~LinkSnap() { wipe(); }
};

// What buildLink made: the pack and the days of history it carries.
struct BuiltLink {
  Bytes pack;
  int64_t days = 0;
};

// The thumbnail of a pack photo: pic::Thumb's JPEG (fitted into 320 × 320,
// quality 60, within the decoders' pixel budget).
Result<Bytes> LinkThumb(ByteView photo);

// Only the settings a linked device takes over: pin, archive, mute, colour
// and wallpaper.
ChatPrefs Carried(const ChatPrefs& p);

// The pack inside a downloaded file: a copy of its first `size` bytes when
// the padding, length and SHA-256 `sha` match (store's UnpadLinkPack);
// err.core.link otherwise.
Result<Bytes> unpadLink(ByteView data, int64_t size, ByteView sha);

// The group IDs to take, in order: at most 1,000, each once, each 32
// lower-case hex digits.
std::vector<std::string> validGroupIDs(const std::vector<std::string>& ids);

}  // namespace zelvo::engine
