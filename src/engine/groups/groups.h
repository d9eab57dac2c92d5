// What the engine keeps and shows of groups: the view of one group and its
// members for the pages and the calls hub, the rows of the two group
// queues (members without a contact yet, members who cannot take a body
// yet), the seen marks of own group lines, and the line of a timer change
// made by another member. Plain values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/bytes.h"
#include "base/json.h"
#include "core/account/account.h"
#include "core/account/body.h"
#include "core/groups/chat.h"
#include "i18n/text.h"

namespace zelvo::engine {

// The group call known to be running in a group.
struct GroupCallInfo {
  std::string Room;
  std::string Kind;  // "audio" or "video"
  bool operator==(const GroupCallInfo&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("Room", &GroupCallInfo::Room), json::F("Kind", &GroupCallInfo::Kind)};
  }
};

// One member of a group as the pages see it. The pages name a member by
// `Key`, its DH key in lower-case hex.
struct Member {
  std::string Key;
  std::string Name;
  bool Me = false;
  bool Admin = false;
  std::string Contact;  // the contact with this member's key; empty for none and for Me
  int64_t Trust = 0;
  bool GroupOnly = false;
  bool Asked = false;
  bool Web = false;
  int64_t Unreach = 0;  // Unix ms since when the contact is unreachable; 0 reachable
  bool operator==(const Member&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("Key", &Member::Key),           json::F("Name", &Member::Name),
                      json::F("Me", &Member::Me),             json::F("Admin", &Member::Admin),
                      json::F("Contact", &Member::Contact),   json::F("Trust", &Member::Trust),
                      json::F("GroupOnly", &Member::GroupOnly), json::F("Asked", &Member::Asked),
                      json::F("Web", &Member::Web),           json::F("Unreach", &Member::Unreach)};
  }
};

// One group as the pages see it, built fresh on every call.
struct Group {
  std::string ID;
  std::string Name;
  std::string Chat;  // "g" and the ID
  int64_t Timer = 0;
  bool Left = false;
  bool Admin = false;  // never while Left
  std::vector<Member> Members;  // the state's order
  int64_t Last = 0;    // Unix ms of the newest line that is not planned; 0 none
  std::optional<GroupCallInfo> Call;  // none while Left
  bool Hidden = false;
  std::string Draft;
  int64_t OldPeers = 0;  // member contacts this device cannot reach yet
  bool operator==(const Group&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("ID", &Group::ID),         json::F("Name", &Group::Name),
                      json::F("Chat", &Group::Chat),     json::F("Timer", &Group::Timer),
                      json::F("Left", &Group::Left),     json::F("Admin", &Group::Admin),
                      json::F("Members", &Group::Members), json::F("Last", &Group::Last),
                      json::F("Call", &Group::Call, json::kOmitEmpty),
                      json::F("Hidden", &Group::Hidden), json::F("Draft", &Group::Draft),
                      json::F("OldPeers", &Group::OldPeers)};
  }
};

// How long a row waits in either group queue.
inline constexpr int64_t kGroupQueueMs = 604'800'000;
// The old-peer queue keeps at most this many rows per member.
inline constexpr size_t kOldPerMember = 200;

// One body queued for one member of a group ("gpending", "goldq").
struct GroupPending {
  std::string G;  // group ID
  Bytes DH;       // the member's DH key
  core::Body Body;
  std::string Chat;  // the chat whose line the body carries; may be empty
  std::string Msg;   // that line's ID; may be empty
  int64_t At = 0;    // Unix ms when queued
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("g", &GroupPending::G),          json::F("dh", &GroupPending::DH),
                      json::F("body", &GroupPending::Body),    json::F("chat", &GroupPending::Chat, o),
                      json::F("msg", &GroupPending::Msg, o),   json::F("at", &GroupPending::At)};
  }
};

// Who has seen (and who has viewed the view-once file of) one own group
// line; the line counts as seen once `Need` members reported it.
struct SeenBy {
  int64_t Need = 0;
  std::vector<std::string> Seen;    // contact IDs, each once, in arrival order
  std::vector<std::string> Viewed;  // the same for the view-once file
  bool operator==(const SeenBy&) const = default;
  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("need", &SeenBy::Need), json::F("seen", &SeenBy::Seen, o),
                      json::F("viewed", &SeenBy::Viewed, o)};
  }
};
// Group chat key → line ID → its marks ("gseen").
using SeenTable = std::map<std::string, std::map<std::string, SeenBy>>;

// The chat key of a group: "g" and its ID.
std::string GroupChat(std::string_view group_id);
// The group ID of a group chat key ("g" and 32 more characters).
std::optional<std::string_view> GroupOf(std::string_view chat);
// The account's group with this ID, or null.
const core::GroupState* GroupByID(const core::Account& a, std::string_view id);

// A member key as the pages and the removal plan name it: exactly 64 hex
// digits, the 32-byte DH key; none otherwise.
std::optional<Bytes> MemberKey(std::string_view hex);

// The line of a timer change that member `who` made: "sys.timer.set" with
// the timer's text as `time`, or "sys.timer.off" for 0.
i18n::Text timerLineBy(const std::string& who, int64_t seconds);

}  // namespace zelvo::engine
