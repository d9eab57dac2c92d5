// Own-device sync records: what the devices of one account send each other
// to keep in step (copies of sent and received bodies, read marks, chat
// list state, shared contact and group records, folders, hidden chats, the
// account's own settings, liveness and goodbye), and the validation every
// record passes before a handler sees it. Who may send or accept which
// operation is enforced where records are opened, not here.
// Plain values and pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/json.h"
#include "core/account/body.h"
#include "core/groups/callrec.h"
#include "core/devices/device.h"
#include "core/groups/group.h"
#include "core/session/identity.h"
#include "core/account/present.h"

namespace zelvo::core {

// The 17 operations.
inline constexpr std::array<std::string_view, 17> kSyncOps = {
    "in",      "sent",   "read", "once", "call",   "chat",   "name",   "trust", "delete",
    "contact", "folders", "hidden", "me",  "gstate", "unlink", "alive", "bye"};

// Operations only the primary device may send.
bool PrimarySendsOnlyOp(std::string_view op);

inline constexpr size_t kMaxSyncKeys = 1000;
inline constexpr size_t kMaxFolders = 10;
inline constexpr size_t kMaxFolderNameChars = 32;
// The most the JSON of a folder list may take. A sync body travels inside
// one envelope of at most 262,031 payload bytes, where the ratchet's
// ciphertext is base64 (4/3) beside its header and handshake records; this
// bound keeps the largest folder record well inside that.
inline constexpr size_t kMaxFoldersJson = 128 * 1024;

struct SyncChat {
  int64_t Pin = 0;  // pin value from the chat settings; 0 = not pinned
  bool Arch = false;

  bool operator==(const SyncChat&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("pin", &SyncChat::Pin, json::kOmitEmpty),
                      json::F("arch", &SyncChat::Arch, json::kOmitEmpty)};
  }
};

struct SyncFolder {
  std::string Name;
  std::vector<std::string> Chats;  // sync keys

  bool operator==(const SyncFolder&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("name", &SyncFolder::Name),
                      json::F("chats", &SyncFolder::Chats, json::kNullWhenEmpty)};
  }
};

// A contact as the primary device shares it with its linked devices.
struct SyncContact {
  std::string ID;  // 16 hex digits
  std::string Name;
  std::string Host;
  core::Bundle Peer;
  Bytes Box;     // 32 bytes
  Bytes Notify;  // 32 bytes
  int64_t Trust = 0;  // 0, 1 or 2
  int64_t Timer = 0;  // a timer value
  bool Group = false;
  int64_t PeerLv = 0;  // 0..255
  std::optional<DeviceList> Devs;

  static constexpr auto JsonFields() {
    return std::tuple{json::F("id", &SyncContact::ID),         json::F("name", &SyncContact::Name),
                      json::F("host", &SyncContact::Host, json::kOmitEmpty),
                      json::F("peer", &SyncContact::Peer),     json::F("box", &SyncContact::Box),
                      json::F("notify", &SyncContact::Notify), json::F("trust", &SyncContact::Trust),
                      json::F("timer", &SyncContact::Timer),
                      json::F("group", &SyncContact::Group, json::kOmitEmpty),
                      json::F("peerlv", &SyncContact::PeerLv, json::kOmitEmpty),
                      json::F("devs", &SyncContact::Devs, json::kOmitEmpty)};
  }
};

struct Sync {
  std::string Op;
  std::optional<Bytes> Peer;  // the chat's contact by signing key; 32 bytes when present
  std::string G;              // the chat's group ID
  std::optional<Body> Msg;
  std::string Ref;  // a message or call ID
  std::string Name;
  std::optional<SyncChat> Chat;
  Listed<SyncFolder> Folders;
  Listed<std::string> Chats;  // hidden chats, as sync keys
  std::optional<CallNote> Call;
  std::optional<SyncContact> Contact;
  int64_t Since = 0;  // Unix ms
  int64_t Reset = 0;  // Unix ms
  std::optional<GroupState> State;
  std::optional<GroupMeta> GMeta;
  bool Left = false;
  bool RR = false;
  int64_t Timer = 0;
  // Filled in on receipt, never sent: the group's state before a "sent"
  // "group" body is applied, and the ID of a merged shared contact.
  std::optional<GroupState> Prev;
  std::string Merged;

  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{json::F("op", &Sync::Op, o),           json::F("peer", &Sync::Peer, o),
                      json::F("g", &Sync::G, o),             json::F("msg", &Sync::Msg, o),
                      json::F("ref", &Sync::Ref, o),         json::F("name", &Sync::Name, o),
                      json::F("chat", &Sync::Chat, o),       json::F("folders", &Sync::Folders, o),
                      json::F("chats", &Sync::Chats, o),     json::F("call", &Sync::Call, o),
                      json::F("contact", &Sync::Contact, o), json::F("since", &Sync::Since, o),
                      json::F("reset", &Sync::Reset, o),     json::F("state", &Sync::State, o),
                      json::F("gmeta", &Sync::GMeta, o),     json::F("left", &Sync::Left, o),
                      json::F("rr", &Sync::RR, o),           json::F("timer", &Sync::Timer, o)};
  }
};

// The device-independent name of a chat: "p" and the lower-case hex of a
// 32-byte peer key; else "g" and the group ID when that is not empty; else
// "self".
std::string SyncKey(ByteView peer, std::string_view group);
// "p" and 64 lower-case hex digits, "g" and 32, or "self".
bool ValidSyncKey(std::string_view key);
// At most 1,000 valid keys, none twice; empty passes.
bool keysOK(const std::vector<std::string>& keys);
// At most 10 folders, each with a non-empty name passing nameOK of at most
// 32 characters, no name twice, chat lists passing keysOK, and the whole
// list's JSON at most kMaxFoldersJson bytes. Empty passes.
bool foldersOK(const std::vector<SyncFolder>& folders);
// The size of the folder list's JSON, as foldersOK bounds it: producers
// check it before building a "folders" record.
size_t FoldersJsonSize(const std::vector<SyncFolder>& folders);

// Kinds an "in" record may carry for a one-to-one chat, and for a group.
bool SyncInType(std::string_view kind);
bool SyncInGroupType(std::string_view kind);
// Kinds a "sent" record may carry.
bool SyncSentType(std::string_view kind);

// A shared contact record: present, with a 16-hex-digit ID, a name passing
// nameOK, a host matching the host pattern, full key lengths (sign and dh 32
// bytes, pq 1,952), 32-byte Box and Notify, Trust 0..2, a timer value,
// PeerLv 0..255 and, when present, a well-formed device list.
bool valid(const SyncContact* c);

// A sync record: present, passing the general rules and the rule of its
// operation (see the table of operations). Called by body validation.
bool valid(const Sync* s);

}  // namespace zelvo::core
