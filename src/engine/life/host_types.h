// What the engine hands its host through the callbacks of engine.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// The view of one contact that the host and the pages read, made fresh for
// every call (Engine::snap). Written as JSON under the field names
// themselves.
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
  int64_t Heard = 0;  // Unix ms: when the peer was last heard from
  bool Pending = false;
  bool OldPeer = false;
  bool operator==(const Contact&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("ID", &Contact::ID),         json::F("Name", &Contact::Name),
                      json::F("Trust", &Contact::Trust),   json::F("Timer", &Contact::Timer),
                      json::F("AccountID", &Contact::AccountID), json::F("Code", &Contact::Code),
                      json::F("QR", &Contact::QR),         json::F("Direct", &Contact::Direct),
                      json::F("GroupOnly", &Contact::GroupOnly), json::F("Asked", &Contact::Asked),
                      json::F("Last", &Contact::Last),     json::F("Web", &Contact::Web),
                      json::F("CodeV2", &Contact::CodeV2), json::F("PQ", &Contact::PQ),
                      json::F("Hidden", &Contact::Hidden), json::F("Draft", &Contact::Draft),
                      json::F("Heard", &Contact::Heard),   json::F("Pending", &Contact::Pending),
                      json::F("OldPeer", &Contact::OldPeer)};
  }
};

// A contact added again under the same name: the first contact of
// `contacts` other than `c` whose non-empty name equals c's exactly and
// that was not heard from for a day or more before `now_ms`.
std::optional<Contact> SameName(const std::vector<Contact>& contacts, const Contact& c, int64_t now_ms);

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
  bool operator==(const GroupCallEvent&) const = default;
};

}  // namespace zelvo::engine
