// The rows of the media queues and the pacing of the media loop.
//
// An upload row is an outgoing photo or recording that is stored locally
// and shown in its chat but whose file still has to be sealed, put on the
// relay and announced; a download row is a received reference whose file
// still has to be fetched, checked, opened and kept. Each queue is written
// whole, as the JSON array of its rows in queue order, under "uploads" and
// "downloads". Plain values.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/json.h"
#include "core/account/mediaref.h"

namespace zelvo::engine {

// The largest cleaned photo that is sent: 16 MiB less 64 KiB.
inline constexpr size_t kMaxPhotoBytes = 16'711'680;
// The longest wave of a recording.
inline constexpr size_t kMaxWaveBytes = 64;
// A contact below this protocol level gets a text notice in place of a
// voice note or round video.
inline constexpr int64_t kMediaLevel = 5;
// The media loop's back-off after failed passes: doubling from the first
// step up to the cap.
inline constexpr std::chrono::milliseconds kMediaBackoffMin{4'000};
inline constexpr std::chrono::milliseconds kMediaBackoffMax{300'000};

struct Upload {
  std::string Contact;  // one-to-one chat; empty for a group row
  std::string G;        // group ID of a group row
  std::string Msg;      // the local message
  Bytes Key;            // photo rows: the 32-byte photo key; recordings: empty
  int64_t W = 0;
  int64_t H = 0;
  bool Once = false;  // view-once photo
  int64_t TTL = 0;    // the chat's timer when the row was made, seconds
  int64_t At = 0;     // made, Unix ms; the body's time
  std::string Re;
  bool Quiet = false;
  bool Fwd = false;
  // Recording rows: duration, MIME type, wave and view-once mark; the file
  // fields are filled in only in the sent body.
  std::optional<core::MediaRef> Media;

  std::string chat() const { return G.empty() ? Contact : "g" + G; }
  bool once() const { return Once || (Media && Media->Once); }

  bool operator==(const Upload&) const = default;
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("contact", &Upload::Contact), json::F("g", &Upload::G, o),
                      json::F("msg", &Upload::Msg),         json::F("key", &Upload::Key),
                      json::F("w", &Upload::W),             json::F("h", &Upload::H),
                      json::F("once", &Upload::Once),       json::F("ttl", &Upload::TTL),
                      json::F("at", &Upload::At),           json::F("re", &Upload::Re, o),
                      json::F("q", &Upload::Quiet, o),      json::F("fwd", &Upload::Fwd, o),
                      json::F("media", &Upload::Media, o)};
  }
};

struct Download {
  std::string Contact;  // the sender (own-device copies: the own contact)
  std::string Chat;     // "g" + group ID of a group message; else empty
  std::string Msg;      // the body's ID
  std::string Host;     // the sender's relay host; empty = the account's own
  core::PhotoRef Ref;   // photo rows; recording rows: the zero reference
  int64_t At = 0;       // made, Unix ms
  std::optional<core::MediaRef> Media;  // recording rows

  std::string chat() const { return Chat.empty() ? Contact : Chat; }
  const std::string& file() const { return Media ? Media->File : Ref.File; }
  const Bytes& sha() const { return Media ? Media->SHA : Ref.SHA; }
  int64_t size() const { return Media ? Media->Size : Ref.Size; }

  bool operator==(const Download&) const = default;
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("contact", &Download::Contact), json::F("chat", &Download::Chat, o),
                      json::F("msg", &Download::Msg),         json::F("host", &Download::Host, o),
                      json::F("ref", &Download::Ref),         json::F("at", &Download::At),
                      json::F("media", &Download::Media, o)};
  }
};

// When a queue's pass may run next. A failed pass waits kMediaBackoffMin,
// then twice as long after each further failure up to kMediaBackoffMax; a
// good pass or a wake-up makes it due at once. Times are Unix ms.
struct RetryState {
  std::chrono::milliseconds wait{0};
  int64_t due = 0;

  bool Due(int64_t now) const { return now >= due; }
  void Done(bool ok, int64_t now) {
    if (ok) {
      *this = {};
      return;
    }
    wait = std::clamp(wait * 2, kMediaBackoffMin, kMediaBackoffMax);
    due = now + wait.count();
  }
};

// The store name of a message's plain media: "media-" and the lower-case
// hex SHA-256 of "zelvo-media/" + chat + "/" + message ID.
std::string MediaKey(std::string_view chat, std::string_view msg);

// "round" for a recording whose MIME type is a video type, else "voice".
inline std::string_view MediaType(const core::MediaRef& m) { return m.Round() ? "round" : "voice"; }

}  // namespace zelvo::engine
