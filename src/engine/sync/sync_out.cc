// Records to the account's other devices: the one wrapper every record
// leaves through, the translation between local chat keys and the keys own
// devices exchange, copies of sent bodies, and the builders of the
// records only the main device sends.
#include <algorithm>

#include "base/encoding.h"
#include "base/log.h"
#include "core/devices/synccontact.h"
#include "core/groups/groupacc.h"
#include "engine/chats/folders.h"
#include "engine/engine.h"
#include "engine/sync/own_sync.h"
#include "engine/wire/fanout.h"

namespace zelvo::engine {

// Builds "sync" records and hands them to the fan-out, which seals one for each of the account's
// other devices. addrOf and chatOf convert between a local chat and a peer signing key or group
// ID, while syncKeyOf and localChat do the same for the flat string keys in folder and hidden
// lists. Per-chat records and folder lists leave hidden chats out, and a hidden contact's own
// record goes out masked or not at all. Most builders log a failed send, and those for settings,
// contacts and group state send nothing unless this is the main device.
Status OwnSync::syncOutUntil(int64_t until, core::Sync s) {
  core::Body b = core::NewBody("sync", UnixMillis(e_.nowMs()));
  b.Sync = std::move(s);
  return e_.fanout_->toOwnUntil(until, b);
}

std::optional<OwnSync::SyncAddr> OwnSync::addrOf(std::string_view chat) const {
  // The self chat is the address with neither peer nor group, which chatOf maps back to kSelfChat.
  if (chat == kSelfChat) return SyncAddr{};
  if (auto g = GroupOf(chat)) {
    if (!GroupByID(e_.acc_, *g)) return std::nullopt;
    return SyncAddr{std::nullopt, std::string(*g)};
  }
  auto c = e_.acc_.ContactByID(chat);
  // A contact known without its signing key has no name own devices share.
  if (!c || c->Pending() || c->Peer.Sign.size() != 32) return std::nullopt;
  return SyncAddr{c->Peer.Sign, std::string()};
}

// A peer key takes precedence over the group. The contact pointer is set only for a peer match and
// stays null for the self chat and for groups, which applySent relies on to recognise the self
// chat.
std::optional<OwnSync::LocalChat> OwnSync::chatOf(const std::optional<Bytes>& peer, std::string_view group) const {
  if (peer) {
    for (const auto& c : e_.acc_.Contacts) {
      if (c && c->Peer.Sign == *peer) return LocalChat{c->ID, c};
    }
    return std::nullopt;
  }
  if (group.empty()) return LocalChat{std::string(kSelfChat), nullptr};
  if (!GroupByID(e_.acc_, group)) return std::nullopt;
  return LocalChat{GroupChat(group), nullptr};
}

// Success here does not mean a record was sent: a hidden chat, or one without a shared address, is
// skipped and still returns OK.
Status OwnSync::syncChatUntil(const std::string& chat, int64_t until, core::Sync s) {
  if (e_.rec_.cp(chat).Hidden) return {};
  std::optional<SyncAddr> addr = addrOf(chat);
  if (!addr) return {};
  s.Peer = std::move(addr->peer);
  s.G = std::move(addr->g);
  return syncOutUntil(until, std::move(s));
}

// Empty for a hidden chat, so syncHidden cannot use it and builds its keys from addrOf directly.
std::optional<std::string> OwnSync::syncKeyOf(const std::string& chat) const {
  if (e_.rec_.cp(chat).Hidden) return std::nullopt;
  std::optional<SyncAddr> addr = addrOf(chat);
  if (!addr) return std::nullopt;
  return core::SyncKey(addr->peer.value_or(Bytes{}), addr->g);
}

std::optional<std::string> OwnSync::localChat(std::string_view key) const {
  if (key == kSelfChat) return std::string(kSelfChat);
  if (key.empty()) return std::nullopt;
  // The first character tells the kind and the rest is the identifier: "gab12" looks up group
  // "ab12", while any other prefix is dropped and the remainder read as a hex signing key.
  if (key[0] == 'g') {
    std::optional<LocalChat> found = chatOf(std::nullopt, key.substr(1));
    if (!found) return std::nullopt;
    return found->chat;
  }
  Result<Bytes> peer = Unhex(key.substr(1));
  if (!peer) return std::nullopt;
  std::optional<LocalChat> found = chatOf(*peer, "");
  // A contact marked Group has no direct chat to file in a folder, so its key is refused like an
  // unknown one.
  if (!found || !found->contact || found->contact->Group) return std::nullopt;
  return found->chat;
}

std::vector<Folder> OwnSync::localFolders(const std::vector<core::SyncFolder>& in) const {
  std::vector<Folder> out;
  out.reserve(in.size());
  for (const core::SyncFolder& f : in) {
    // The folder is kept under its name even when none of its chats can be resolved here, so the
    // number and order of folders match the sender's.
    Folder local{f.Name, {}};
    for (const std::string& key : f.Chats) {
      std::optional<std::string> chat = localChat(key);
      if (chat && !e_.rec_.cp(*chat).Hidden) local.Chats.push_back(std::move(*chat));
    }
    out.push_back(std::move(local));
  }
  return out;
}

Status OwnSync::sendAll(core::Contact& c, const core::Body& b) {
  const core::Body copy = b;
  // Only these kinds pass their message ID to the outbox row; an edit or a reaction, for example,
  // is queued with an empty one.
  const bool settles = b.T == "text" || b.T == "photo" || b.T == "round" || b.T == "voice";
  // The contact's rows are queued first, and if that fails the own devices get no copy of a
  // message that never left.
  if (Status s = e_.fanout_->enqueueSent(c, settles ? b.ID : "", copy); !s) return s;
  // The message is already queued for the contact by now, so a failed copy is logged and the call
  // still succeeds.
  if (Status s = syncChat(c.ID, core::Sync{.Op = "sent", .Msg = copy}); !s) {
    Log("копия моим устройствам не ушла: " + s.error().Message());
  }
  return {};
}

// Sends the whole folder list each time, not a change to it. A folder holding one visible and one
// hidden chat goes out with one key, and a folder of hidden chats only goes out empty.
void OwnSync::syncFolders() {
  std::vector<core::SyncFolder> folders;
  for (const Folder& f : e_.p_.Folders) {
    core::SyncFolder out{f.Name, {}};
    for (const std::string& chat : f.Chats) {
      if (std::optional<std::string> key = syncKeyOf(chat)) out.Chats.push_back(std::move(*key));
    }
    folders.push_back(std::move(out));
  }
  if (Status s = syncOut(core::Sync{.Op = "folders", .Folders = std::move(folders)}); !s) {
    Log("папки моим устройствам не ушли: " + s.error().Message());
  }
}

// Sends the complete list of hidden chats, so an empty list is sent too when nothing is hidden.
// Unlike syncFolders it also returns the failure to the caller.
Status OwnSync::syncHidden() {
  std::vector<std::string> keys;
  for (const auto& [chat, prefs] : e_.p_.Chats) {
    if (!prefs.Hidden) continue;
    if (std::optional<SyncAddr> addr = addrOf(chat)) keys.push_back(core::SyncKey(addr->peer.value_or(Bytes{}), addr->g));
  }
  // Sorting makes the record depend only on which chats are hidden, not on the iteration order of
  // the preferences.
  std::sort(keys.begin(), keys.end());
  Status s = syncOut(core::Sync{.Op = "hidden", .Chats = std::move(keys)});
  if (!s) Log("список скрытых моим устройствам не ушёл: " + s.error().Message());
  return s;
}

void OwnSync::syncMe() {
  if (!e_.acc_.Primary()) return;
  core::Sync s{.Op = "me", .Name = e_.acc_.Name};
  s.RR = e_.acc_.ReadReceipts;
  s.Timer = e_.p_.DefaultTimer;
  if (Status st = syncOut(std::move(s)); !st) Log("мои настройки моим устройствам не ушли: " + st.error().Message());
}

Status OwnSync::syncGroupState(std::string_view group) {
  const core::GroupState* g = GroupByID(e_.acc_, group);
  if (g == nullptr || !e_.acc_.Primary()) return {};
  // Hidden contacts in this group are sent ahead of the state, since membership here can give
  // maskName a name for them that it did not have before.
  for (const core::Member& m : g->Members) {
    for (const auto& c : e_.acc_.Contacts) {
      if (c->Peer.Sign == m.Sign && e_.rec_.cp(c->ID).Hidden) syncContact(*c);
    }
  }
  core::Sync s{.Op = "gstate", .G = g->ID};
  s.State = *g;  // a deep copy: every member's keys are values
  s.Left = core::GroupLeft(e_.acc_, group);
  if (auto meta = e_.acc_.GroupMeta.find(g->ID); meta != e_.acc_.GroupMeta.end()) s.GMeta = meta->second;
  Status st = syncOut(std::move(s));
  if (!st) Log("состояние группы моим устройствам не ушло: " + st.error().Message());
  return st;
}

// The name a hidden contact goes under to the linked devices: its member
// name in the first group they can see that has it; none when no such group
// exists.
std::optional<std::string> OwnSync::maskName(const core::Contact& c) const {
  for (const auto& g : e_.acc_.Groups) {
    if (e_.rec_.cp(GroupChat(g->ID)).Hidden || core::GroupLeft(e_.acc_, g->ID)) continue;
    for (const core::Member& m : g->Members) {
      if (m.Sign == c.Peer.Sign) return m.Name;
    }
  }
  return std::nullopt;
}

void OwnSync::syncContactOpt(const core::Contact& c, int64_t since, bool reset) {
  // Zero in the record means no reset, so a requested reset is raised to at least 1: a ResetAt of
  // 0 goes out as 1, a ResetAt of 5000 stays 5000.
  const int64_t reset_at = reset ? std::max<int64_t>(c.ResetAt, 1) : 0;
  if (!e_.acc_.Primary()) return;
  std::optional<std::string> masked;
  if (e_.rec_.cp(c.ID).Hidden) {
    masked = maskName(c);
    // With no visible group to take a name from, sending anything would reveal the hidden contact.
    // Nothing leaves, and a requested reset is only noted in the chat's ResetHid preference.
    if (!masked) {
      if (reset) {
        if (Status s = e_.rec_.setCP(c.ID, [](ChatPrefs& p) { p.ResetHid = true; }); !s) {
          Log("сброс скрытого контакта " + c.ID + " не отмечен: " + s.error().Message());
        }
      }
      return;
    }
  }
  std::optional<core::SyncContact> sc = core::SyncContactOf(e_.acc_, c);
  if (!sc) return;
  if (masked) {
    // The masked record presents the contact as a mere group member: its group name replaces the
    // real one, and the zero timer gives away no direct chat setting.
    sc->Group = true;
    sc->Name = std::move(*masked);
    sc->Timer = 0;
  }
  core::Sync s{.Op = "contact", .Contact = std::move(*sc)};
  s.Since = since;
  s.Reset = reset_at;
  if (Status st = syncOut(std::move(s)); !st) {
    Log("контакт " + c.ID + " моим устройствам не ушёл: " + st.error().Message());
  }
}

}  // namespace zelvo::engine
