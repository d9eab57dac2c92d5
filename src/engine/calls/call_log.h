// This device's call log: one entry per call and chat, kept in the engine's
// memory and written whole to the record "calllog" after every change. It
// never leaves the device; what the account's devices share is the call
// line in the chat. The operations are the Engine's (engine.h: CallLog,
// ClearCallLog, ChatHidden); calls/call_book.h keeps the entries. Plain
// values and pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json.h"
#include "core/groups/callrec.h"

namespace zelvo::engine {

// The log keeps the newest entries up to this many; the oldest go first.
inline constexpr size_t kCallLogMax = 500;

// One entry of the log.
struct CallEntry {
  std::string ID;    // the call ID; for a group call the room ID
  std::string Chat;  // a contact ID, or "g" and the group ID
  std::string Kind;  // "audio" or "video"
  bool Out = false;  // this account placed the call
  std::string Res;   // "answered", "busy", "rejected", "missed", "canceled" or "noanswer"
  int64_t At = 0;    // when the call began, Unix ms
  int64_t Dur = 0;   // talk time, whole seconds

  bool operator==(const CallEntry&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("id", &CallEntry::ID),     json::F("chat", &CallEntry::Chat),
                      json::F("kind", &CallEntry::Kind), json::F("out", &CallEntry::Out, json::kOmitEmpty),
                      json::F("res", &CallEntry::Res),   json::F("at", &CallEntry::At),
                      json::F("dur", &CallEntry::Dur, json::kOmitEmpty)};
  }
};

// One row of the call-log page: the entry's fields, then who it was with.
struct CallItem {
  std::string ID;
  std::string Chat;
  std::string Kind;
  bool Out = false;
  std::string Res;
  int64_t At = 0;
  int64_t Dur = 0;
  bool Group = false;  // a group call
  std::string Peer;    // the contact ID, or the group ID
  std::string Name;    // the contact's or the group's current name
  int64_t Trust = 0;   // the contact's trust; always 1 for a group

  // The entry's fields; who it was with is left empty.
  static CallItem Of(const CallEntry& e) {
    return CallItem{.ID = e.ID, .Chat = e.Chat, .Kind = e.Kind, .Out = e.Out, .Res = e.Res, .At = e.At, .Dur = e.Dur};
  }
  bool operator==(const CallItem&) const = default;
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("id", &CallItem::ID),       json::F("chat", &CallItem::Chat),
                      json::F("kind", &CallItem::Kind),   json::F("out", &CallItem::Out, o),
                      json::F("res", &CallItem::Res),     json::F("at", &CallItem::At),
                      json::F("dur", &CallItem::Dur, o),  json::F("group", &CallItem::Group),
                      json::F("peer", &CallItem::Peer),   json::F("name", &CallItem::Name),
                      json::F("trust", &CallItem::Trust)};
  }
};

// "video" stays, every other kind is "audio".
std::string CallKind(std::string_view kind);

// The log's result word for a one-to-one call's note: "answered" when it
// connected; else by the reason: "busy", "rejected", then "canceled" for an
// outgoing call given up by this account, "noanswer" for any other
// outgoing call and "missed" for any other incoming one.
std::string CallResult(const core::CallNote& note);

}  // namespace zelvo::engine
