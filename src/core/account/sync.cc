/*
 * Decides whether a sync record between an account's own devices is well formed. The record check
 * first applies generalOK, which ties each optional field to the operations that may carry it, and
 * then the rule of the one operation named. That order matters, since the later rules dereference
 * fields whose presence generalOK has established. Everything here is a pure check or conversion,
 * and an unknown operation is refused.
 */
#include "core/account/sync.h"

#include <algorithm>
#include <initializer_list>
#include <set>

#include "base/encoding.h"
#include "core/ids.h"
#include "core/names.h"
#include "core/patterns.h"

namespace zelvo::core {
namespace {

bool in(std::string_view v, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

bool hexDigits(std::string_view s, size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool callNoteOK(const CallNote& n) {
  return (n.Kind == "audio" || n.Kind == "video") && n.Dur >= 0 && n.Why.size() <= 20;
}

// General rules 1 to 12.
bool generalOK(const Sync& s) {
  const std::string_view op = s.Op;
  if (s.Peer && s.Peer->size() != 32) return false;
  if (!s.G.empty() && !validID(s.G)) return false;
  // Only "in" may name both: the group is then the chat and Peer the member the body came from.
  if (s.Peer && !s.G.empty() && op != "in") return false;
  // Comparing presence with the operation refuses both mistakes at once: a "sent" without Msg and
  // a "read" that carries one.
  if (s.Msg.has_value() != (op == "sent" || op == "in")) return false;
  if (s.Chat.has_value() != (op == "chat")) return false;
  if (s.Call.has_value() != (op == "call")) return false;
  if (s.Contact.has_value() != (op == "contact")) return false;
  if (s.Folders.present() && op != "folders") return false;
  if (s.Chats.present() && op != "hidden") return false;
  if (!s.Name.empty() && op != "name" && op != "me") return false;
  if ((s.RR || s.Timer != 0) && op != "me") return false;
  // Here equality is the error. For "read" an empty Ref gives true == true and is refused; for
  // "chat" an empty Ref gives true == false and passes, while a filled one is refused.
  if (s.Ref.empty() == (op == "read" || op == "once" || op == "call")) return false;
  if (s.Since < 0 || s.Reset < 0) return false;
  if ((s.Since != 0 || s.Reset != 0) && op != "contact") return false;
  if (s.State.has_value() != (op == "gstate")) return false;
  if ((s.GMeta.has_value() || s.Left) && op != "gstate") return false;
  return true;
}

// A carried body: of an allowed kind, valid, and of the record's group.
bool carriedOK(const Sync& s, bool (*kindOK)(std::string_view)) {
  // Msg is present because generalOK requires it for "in" and "sent". The group comparison keeps a
  // body from being filed under a chat other than its own.
  return kindOK(s.Msg->T) && s.Msg->Validate() && s.Msg->G == s.G;
}

}  // namespace

// The record check does not consult this list, so a valid record may still come from a device that
// must not send it.
bool PrimarySendsOnlyOp(std::string_view op) {
  return in(op, {"contact", "unlink", "hidden", "in", "delete", "gstate", "me"});
}

std::string SyncKey(ByteView peer, std::string_view group) {
  // A 32-byte peer wins over a group, so the key of a group chat needs an empty peer.
  if (peer.size() == 32) return "p" + Hex(peer);
  if (!group.empty()) return "g" + std::string(group);
  return "self";
}

bool ValidSyncKey(std::string_view key) { return ChatKeyOK(key); }

bool keysOK(const std::vector<std::string>& keys) {
  if (keys.size() > kMaxSyncKeys) return false;
  std::set<std::string_view> seen;
  for (const std::string& k : keys) {
    if (!ValidSyncKey(k) || !seen.insert(k).second) return false;
  }
  return true;
}

size_t FoldersJsonSize(const std::vector<SyncFolder>& folders) { return json::Encode(folders).size(); }

bool foldersOK(const std::vector<SyncFolder>& folders) {
  if (folders.size() > kMaxFolders) return false;
  std::set<std::string_view> names;
  for (const SyncFolder& f : folders) {
    if (f.Name.empty() || !nameOK(f.Name) || CharCount(f.Name) > kMaxFolderNameChars) return false;
    // Names must be unique across the list, but keys only within a folder, so one chat may stand
    // in several folders.
    if (!names.insert(f.Name).second || !keysOK(f.Chats)) return false;
  }
  // The count limits alone are not enough. A peer key takes about 68 bytes of JSON with quotes and
  // comma, so 10 folders of 1,000 keys would need some 680,000 bytes against a limit of 131,072.
  return FoldersJsonSize(folders) <= kMaxFoldersJson;
}

bool SyncInType(std::string_view kind) {
  return in(kind, {"text", "photo", "voice", "round", "react", "edit", "del", "timer"});
}

bool SyncInGroupType(std::string_view kind) { return SyncInType(kind) || kind == "group" || kind == "gleave"; }

bool SyncSentType(std::string_view kind) {
  return in(kind, {"text", "photo", "voice", "round", "poll", "vote", "pclose", "react", "edit", "del", "timer",
                   "group", "gleave"});
}

bool valid(const SyncContact* c) {
  if (c == nullptr) return false;
  if (!hexDigits(c->ID, 16) || !nameOK(c->Name) || !HostOK(c->Host)) return false;
  // A contact whose post-quantum key is not yet known fails here and so cannot be shared.
  if (c->Peer.Sign.size() != 32 || c->Peer.DH.size() != 32 || c->Peer.PQ.size() != 1952) return false;
  if (c->Box.size() != 32 || c->Notify.size() != 32) return false;
  if (c->Trust < 0 || c->Trust > 2 || !ValidTimer(c->Timer) || c->PeerLv < 0 || c->PeerLv > 255) return false;
  return !c->Devs || wellFormed(&*c->Devs);
}

bool valid(const Sync* s) {
  if (s == nullptr || !generalOK(*s)) return false;
  const std::string_view op = s->Op;
  const bool peer = s->Peer.has_value();
  const bool addressed = peer || !s->G.empty();
  if (op == "in") {
    return peer && carriedOK(*s, s->G.empty() ? SyncInType : SyncInGroupType);
  }
  // No address is required: a record with neither Peer nor G belongs to the chat that SyncKey
  // calls "self".
  if (op == "sent") return carriedOK(*s, SyncSentType);
  if (op == "read" || op == "once") return validID(s->Ref);
  if (op == "call") return addressed && validID(s->Ref) && callNoteOK(*s->Call);
  if (op == "chat") return s->Chat->Pin >= 0;
  if (op == "name") return peer && s->G.empty() && nameOK(s->Name);
  if (op == "trust" || op == "delete") return peer && s->G.empty();
  if (op == "contact") return !addressed && valid(&*s->Contact);
  if (op == "folders") return !addressed && foldersOK(s->Folders.get());
  if (op == "hidden") return !addressed && keysOK(s->Chats.get());
  if (op == "me") return !addressed && nameOK(s->Name) && ValidTimer(s->Timer);
  if (op == "gstate") {
    if (s->G.empty() || peer || !ValidState(&*s->State) || s->State->ID != s->G) return false;
    return !s->GMeta || !s->GMeta->Prev || ValidState(&*s->GMeta->Prev).has_value();
  }
  if (op == "unlink" || op == "alive" || op == "bye") return !addressed;
  return false;
}

}  // namespace zelvo::core
