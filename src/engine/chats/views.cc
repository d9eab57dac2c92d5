// Contact views and contact operations, and the two clean-ups other paths
// call: forgetting a chat and moving one chat into another.
#include <algorithm>
#include <mutex>

#include "base/log.h"
#include "core/account/pqupgrade.h"
#include "core/devices/devroute.h"
#include "core/devices/owndevices.h"
#include "core/errors.h"
#include "core/names.h"
#include "engine/calls/call_book.h"
#include "engine/chats/chat_desk.h"
#include "engine/chats/folders.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/media/media_queue.h"
#include "engine/sync/own_sync.h"
#include "i18n/err.h"

namespace zelvo::engine {
namespace {

// A contact not heard from this long may be an older record of a person
// who added the account again.
constexpr int64_t kSameNameQuietMs = 86'400'000;

const Error& ErrNameBad() {
  static const Error err = i18n::E("err.contact.nameBad");
  return err;
}

}  // namespace

// Finds the first other contact with exactly the same name that has been quiet for a day or more.
// With now_ms = 200,000,000, a contact heard at 113,600,000 matches and one heard a millisecond
// later does not.
std::optional<Contact> SameName(const std::vector<Contact>& contacts, const Contact& c, int64_t now_ms) {
  // Without this, contacts that have no name would match one another.
  if (c.Name.empty()) return std::nullopt;
  for (const Contact& other : contacts) {
    if (other.ID != c.ID && other.Name == c.Name && now_ms - other.Heard >= kSameNameQuietMs) return other;
  }
  return std::nullopt;
}

// Builds the page's view of a contact from the account, the preferences and the chat history. It
// takes no lock itself, so the caller must hold mu_.
engine::Contact ChatDesk::snap(const core::Contact& c) const {
  const core::Bundle own = core::IDBundle(e_.acc_);
  const ChatPrefs* prefs = nullptr;
  // Looked up with find so that viewing a contact adds no preferences entry; without one the
  // contact reads as not hidden and with no draft.
  if (auto it = e_.p_.Chats.find(c.ID); it != e_.p_.Chats.end()) prefs = &it->second;
  engine::Contact v;
  v.ID = c.ID;
  v.Name = c.Name;
  v.Trust = c.Trust;
  v.Timer = c.Timer;
  v.Pending = c.Pending();
  // A pending contact keeps an empty AccountID.
  if (!v.Pending) v.AccountID = core::AccountID(c.Peer.Sign);
  v.Code = core::SafetyCode(own, c.Peer);
  v.QR = core::SafetyQR(own, c.Peer);
  v.Direct = c.Direct;
  v.GroupOnly = c.Group;
  v.Asked = c.Asked;
  v.Last = lastAt(c.ID);
  v.Web = c.Web;
  v.CodeV2 = c.CodeV2;
  v.PQ = std::string(core::PQStatus(c));
  v.Hidden = prefs && prefs->Hidden;
  v.Draft = prefs ? prefs->Draft : std::string();
  v.Heard = c.PeerAt;
  // Set on a linked device only, for a contact that is not group-only and for whom Targets finds
  // no device to send to.
  v.OldPeer = !e_.acc_.Primary() && !c.Group && core::Targets(e_.acc_, c).empty();
  return v;
}

Status ChatDesk::nameChecked(std::string_view name) const {
  if (!core::nameOK(name)) return Fail(ErrNameBad());
  return {};
}

std::pair<std::string, std::string> Engine::Me() {
  std::lock_guard lock(mu_);
  return {core::AccountID(core::IDBundle(acc_).Sign), acc_.Name};
}

Status Engine::SetName(std::string_view name) {
  // An empty name is the account's state before the user chose one.
  if (Status s = chatDesk_->nameChecked(name); !s) return s;
  std::lock_guard lock(mu_);
  if (!acc_.Primary()) return Fail(core::ErrNotPrimary());
  acc_.Name = std::string(name);
  if (Status s = rec_.saveAcc(); !s) return s;
  sync_->syncMe();
  return {};
}

std::vector<engine::Contact> Engine::Contacts() {
  std::lock_guard lock(mu_);
  return chatDesk_->contactsHeld();
}

// Needs mu_ held, as Engine::Contacts does. Contacts known only through a group and hidden ones
// are left out, though Engine::Contact still returns them by ID.
std::vector<engine::Contact> ChatDesk::contactsHeld() {
  std::vector<engine::Contact> out;
  for (const auto& c : e_.acc_.Contacts) {
    if (c->Group || e_.rec_.cp(c->ID).Hidden) continue;
    out.push_back(e_.chatDesk_->snap(*c));
  }
  return out;
}

std::pair<engine::Contact, bool> Engine::Contact(std::string_view id) {
  std::lock_guard lock(mu_);
  auto c = acc_.ContactByID(id);
  if (!c) return {engine::Contact{}, false};
  return {chatDesk_->snap(*c), true};
}

// Returns a copy made under the lock, so the caller can read it while the chat goes on changing.
std::vector<core::Msg> Engine::Messages(std::string_view chat_key) {
  std::lock_guard lock(mu_);
  // A key without a history gives an empty list; nothing is made for it.
  auto it = chats_.find(chat_key);
  if (it == chats_.end()) return {};
  return it->second.Msgs;
}

// Joins two records of one person: the old contact stays and the chat of the fresh one moves into
// its chat. The account is saved even when moving the chat reported an error, and that error is
// returned last.
Status Engine::MergeKeys(std::string_view old_id, std::string_view fresh_id) {
  std::lock_guard lock(mu_);
  if (!acc_.Primary()) return Fail(core::ErrNotPrimary());
  // moveChat needs two different keys, so a contact is not merged with itself.
  if (old_id == fresh_id) return Fail(ErrContactNone());
  auto old = acc_.ContactByID(old_id);
  auto fresh = acc_.ContactByID(fresh_id);
  if (!old || !fresh) return Fail(ErrContactNone());
  // Both keys are copied first, so moveChat gets them as they were before the merge touched the
  // records.
  const std::string old_key = old->ID;
  const std::string fresh_key = fresh->ID;
  core::MergeKeys(acc_, *old, *fresh);
  Status moved = chatDesk_->moveChat(old_key, fresh_key);
  if (Status s = rec_.saveAcc(); !s) return s;
  sync_->syncContact(*old);
  return moved;
}

// Taken under one lock, so the three values belong to the same moment.
std::tuple<std::string, Secret, Bytes> Engine::BgConfig() {
  std::lock_guard lock(mu_);
  return {s_.Base, acc_.BoxSecret, acc_.Notify};
}

// Marks a contact as verified. The main device passes the whole contact on, while a linked device
// sends a "trust" note naming the peer. If that note cannot be sent it is only logged, since the
// mark is already stored here.
Status Engine::Verify(std::string_view id) {
  std::lock_guard lock(mu_);
  auto c = acc_.ContactByID(id);
  if (!c) return Fail(ErrContactNone());
  c->Trust = 1;
  if (Status s = rec_.saveAcc(); !s) return s;
  if (acc_.Primary()) {
    sync_->syncContact(*c);
    return {};
  }
  if (auto addr = sync_->addrOf(c->ID)) {
    core::Sync s;
    s.Op = "trust";
    s.Peer = addr->peer;
    if (Status sent = sync_->syncOut(std::move(s)); !sent) {
      Log("сверка телефону не ушла: " + sent.error().Message());
    }
  }
  return {};
}

bool Engine::CheckSafetyQR(std::string_view id, std::string_view scanned) {
  {
    // The lock ends with this block because Verify takes mu_ again.
    std::lock_guard lock(mu_);
    auto c = acc_.ContactByID(id);
    if (!c || scanned != core::SafetyQR(core::IDBundle(acc_), c->Peer)) return false;
  }
  (void)Verify(id);
  return true;
}

Status Engine::SetDirect(std::string_view id, bool on) {
  std::lock_guard lock(mu_);
  auto c = acc_.ContactByID(id);
  if (!c) return Fail(ErrContactNone());
  // Only switching on needs a verified contact; switching off is open to all.
  if (on && c->Trust != 1) return Fail(i18n::E("err.contact.directVerified"));
  c->Direct = on;
  return rec_.saveAcc();
}

Status Engine::Rename(std::string_view id, std::string_view name) {
  // nameChecked lets an empty name through, as SetName needs, so it is refused here.
  if (name.empty()) return Fail(ErrNameBad());
  if (Status s = chatDesk_->nameChecked(name); !s) return s;
  // The name loses its direction controls and invisible characters as names
  // from other devices do: a kept U+202E would turn the words after the
  // name around wherever it is shown.
  std::string clean = core::cleanName(name);
  // Cleaning can use up the whole name, for instance one made of invisible characters, so
  // emptiness is tested again.
  if (clean.empty()) return Fail(ErrNameBad());
  std::lock_guard lock(mu_);
  auto c = acc_.ContactByID(id);
  if (!c) return Fail(ErrContactNone());
  c->Name = std::move(clean);
  if (Status s = rec_.saveAcc(); !s) return s;
  core::Sync s;
  s.Op = "name";
  s.Name = c->Name;
  (void)sync_->syncChat(c->ID, std::move(s));
  return {};
}

Status Engine::Delete(std::string_view id_view) {
  // A copy, because the view may point into a record that is erased below.
  const std::string id(id_view);
  std::lock_guard lock(mu_);
  if (!acc_.Primary()) return Fail(ErrContactDeleteOnPhone());
  // A contact known only through a group is removed without telling the other devices.
  if (auto c = acc_.ContactByID(id); c && !c->Group) {
    // The address has to be looked up while the contact is still in the account, so the sync goes
    // out before Remove.
    if (auto addr = sync_->addrOf(id)) {
      core::Sync s;
      s.Op = "delete";
      s.Peer = addr->peer;
      if (Status sent = sync_->syncOut(std::move(s)); !sent) {
        Log("удаление контакта моим устройствам не ушло: " + sent.error().Message());
      }
    }
  }
  chatDesk_->dropLocal(id);
  acc_.Remove(id);
  return rec_.saveAcc();
}

// Removes what this device holds of a chat: media, history, unread count, calls and preferences.
// The contact record is not touched and the account is not saved; Delete and sweep see to both.
// The caller holds mu_.
void ChatDesk::dropLocal(const std::string& chat) {
  if (auto it = e_.chats_.find(chat); it != e_.chats_.end()) {
    // The history is the list of media IDs, so the files are deleted before it is erased.
    for (const core::Msg& m : it->second.Msgs) {
      if (m.HasFile()) e_.media_->delMedia(chat, m.ID);
    }
    e_.chats_.erase(it);
    unread_.erase(chat);
  }
  (void)e_.st_->Delete("chat-" + chat);
  e_.callBook_->DropChat(chat);
  planChanged();
  // Preferences that do not mention the chat are not written again.
  if (!e_.p_.Chats.contains(chat) && !inAnyFolder(e_.p_.Folders, chat)) return;
  auto forget = [&](Prefs& p) {
    p.Chats.erase(chat);
    p.Folders = withoutChat(p.Folders, chat);
  };
  // The chat is gone from memory even when the stored preferences keep it.
  if (!e_.rec_.editPrefs(forget)) forget(e_.p_);
}

// Appends the lines of `from` to `to`, carries their media over, then moves the preferences. The
// keys must differ, since the record of `from` is deleted after that of `to` is written. The
// caller holds mu_.
Status ChatDesk::moveChat(const std::string& to, const std::string& from) {
  if (auto it = e_.chats_.find(from); it != e_.chats_.end()) {
    // Taken out of the map before rec_.chat(to) is called, so the loop below does not depend on an
    // entry of chats_ that may shift.
    core::Chat source = std::move(it->second);
    e_.chats_.erase(it);
    unread_.erase(from);
    core::Chat& target = e_.rec_.chat(to);
    for (core::Msg& m : source.Msgs) {
      if (m.HasFile()) {
        if (std::optional<Bytes> bytes = e_.media_->getMedia(from, m.ID)) (void)e_.media_->putMedia(to, m.ID, *bytes);
        // Deleted whether or not the copy was made: once the source chat is
        // gone nothing could reach the record again, and a message whose
        // copy failed shows as unavailable.
        e_.media_->delMedia(from, m.ID);
      }
      // Comes last in the loop because the media calls above still read m.ID.
      target.Add(std::move(m));
    }
  }
  // The merged chat is stored before its source goes, even inside a
  // receive batch, so no crash in between loses the source's lines.
  (void)e_.st_->Put("chat-" + to, e_.rec_.chat(to));
  (void)e_.st_->Delete("chat-" + from);

  if (!e_.p_.Chats.contains(from) && !inAnyFolder(e_.p_.Folders, from)) return {};
  auto move = [&](Prefs& p) {
    bool hidden = false;
    if (auto src = p.Chats.find(from); src != p.Chats.end()) {
      hidden = src->second.Hidden;
      // Only the hidden mark and the folder places pass to the target; the source's pin and draft
      // go with its entry.
      p.Chats.erase(src);
    }
    p.Folders = renameChat(p.Folders, from, to);
    if (hidden) p.Chats[to].Hidden = true;
    // A hidden chat has no pin and is in no folder. If `from` was hidden and `to` was pinned in a
    // folder, `to` ends up hidden, with Pin 0 and out of the folder. The same holds when only `to`
    // was hidden.
    if (auto dst = p.Chats.find(to); dst != p.Chats.end() && dst->second.Hidden) {
      dst->second.Pin = 0;
      p.Folders = withoutChat(p.Folders, to);
    }
  };
  if (Status s = e_.rec_.editPrefs(move); !s) {
    // The lines already live under the new key, so the preferences in memory follow even when they
    // could not be stored; the caller still gets the error.
    move(e_.p_);
    DropZeroEntries(e_.p_.Chats);
    return s;
  }
  return {};
}

// Walks back from the end of the history and takes the first line that is not planned. Times 100
// and 200 followed by a planned 900 give 200; a chat that is missing, empty or holds planned lines
// only gives 0.
int64_t ChatDesk::lastAt(const std::string& chat) const {
  auto it = e_.chats_.find(chat);
  if (it == e_.chats_.end()) return 0;
  const auto& msgs = it->second.Msgs;
  for (auto m = msgs.rbegin(); m != msgs.rend(); ++m) {
    if (m->State != core::kPlanned) return m->At;
  }
  return 0;
}

}  // namespace zelvo::engine
