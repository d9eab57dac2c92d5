// What the engine hands its host through the callbacks of engine.h.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

namespace zelvo::engine {

// A message notification.
struct Notice {
  std::string Chat;
  bool Quiet = false;
  std::string Sound;
  bool operator==(const Notice&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("chat", &Notice::Chat), json::F("quiet", &Notice::Quiet),
                      json::F("sound", &Notice::Sound)};
  }
};

// The view of one contact that the host and the pages read.
struct Contact {
  std::string ID;
  std::string Name;
  int64_t Trust = 0;  // 0 not verified, 1 verified, 2 keys replaced
  int64_t Timer = 0;
  std::string AccountID;
  std::string Code;  // safety code
  std::string QR;
  bool Direct = false;
  bool GroupOnly = false;
  bool Asked = false;
  int64_t Last = 0;
  bool Web = false;
  bool CodeV2 = false;
  std::string PQ;  // "pq", "upgrading" or "classic"
  bool Hidden = false;
  std::string Draft;
  bool Heard = false;
  bool Pending = false;
  bool OldPeer = false;
};

// A group member's request to become a contact.
struct ContactRequest {
  std::string Contact;
  std::string Name;
  std::string Group;
  int64_t At = 0;
  std::string Text;
  std::string Msg;
  std::string GName;  // only in copies handed out, never stored
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("contact", &ContactRequest::Contact), json::F("name", &ContactRequest::Name),
                      json::F("group", &ContactRequest::Group),     json::F("at", &ContactRequest::At),
                      json::F("text", &ContactRequest::Text, o),    json::F("msg", &ContactRequest::Msg, o),
                      json::F("gname", &ContactRequest::GName, o)};
  }
};

// A group-call event for the host.
struct GroupCallEvent {
  std::string Op;  // ring, end, keys, names, move, joining, declined, elsewhere
  std::string Group;
  std::string Room;
  std::string Kind;  // ring and move only
  std::string From;  // ring only
};

}  // namespace zelvo::engine
