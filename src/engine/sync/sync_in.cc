// Records from the account's other devices: the one door of their bodies,
// each operation applied to this device's chats, preferences and queues,
// and the hidden-chat rules of a linked device.
#include <algorithm>

#include "base/log.h"
#include "engine/calls/call_desk.h"
#include "engine/chats/chat_desk.h"
#include "engine/chats/folders.h"
#include "engine/devices/device_desk.h"
#include "engine/engine.h"
#include "engine/groups/group_desk.h"
#include "engine/groups/group_queues.h"
#include "engine/media/media_queue.h"
#include "engine/sync/own_sync.h"
#include "engine/wire/fanout.h"
#include "engine/wire/held_list.h"
#include "engine/wire/receiver.h"
#include "i18n/render.h"

namespace zelvo::engine {
namespace {

// A window before a contact's reset: own lines this recent may not have
// reached the old phone.
constexpr int64_t kResetLossMs = 600'000;

}  // namespace

// Runs under the engine lock while a batch is applied, so host callbacks are collected and
// returned as one action. That action ends with a general OnChange, even if the body was not a
// sync record.
std::function<void()> OwnSync::receiveOwn(bool is_new, core::Body& body) {
  const core::DevID from = e_.acc_.Own ? e_.acc_.Own->From : core::DevID{};
  if (e_.acc_.Primary()) e_.devs_->markSeen(from);
  // Notes when and from which device the body came, for the code called below. The guard clears it
  // on every way out, so the next body cannot inherit it.
  e_.recv_->rxOwn_ = {body.At, from};
  struct Forget {
    Context& e;
    ~Forget() { e.recv_->rxOwn_ = {}; }
  } forget{e_};
  std::vector<std::function<void()>> later;
  if (body.T == "sync" && body.Sync) later = applySync(*body.Sync, is_new);
  e_.groupDesk_->sendRedo();
  if (e_.acc_.Unlinked) e_.devs_->unlinkedNow(UnlinkCause::kPhone);
  (void)e_.rec_.saveAcc();
  return [this, later = std::move(later)] {
    for (const auto& cb : later) cb();
    if (e_.hooks_.OnChange) e_.hooks_.OnChange("");
  };
}

// Picks the steps by the record's Op. An operation it does not know, or one whose chat or contact
// is missing here, returns without changing anything.
std::vector<std::function<void()>> OwnSync::applySync(const core::Sync& s, bool is_new) {
  std::vector<std::function<void()>> later;
  auto change = [&](const std::string& key) {
    later.push_back([this, key] { e_.chatDesk_->changed(key); });
  };
  auto tell_contact = [&](const core::Contact& c, bool fresh) {
    // The view is taken now, so the host sees the contact as this record left it, even if a later
    // one in the batch changes it.
    later.push_back([this, view = e_.chatDesk_->snap(c), fresh] {
      if (e_.hooks_.OnContact) e_.hooks_.OnContact(view, fresh);
    });
  };
  // The record's chat when this device has it and shows it.
  auto visible = [&]() -> std::optional<LocalChat> {
    std::optional<LocalChat> at = chatOf(s.Peer, s.G);
    if (!at || e_.rec_.cp(at->chat).Hidden) return std::nullopt;
    return at;
  };
  // Does not look at the hidden flag, so "name" and "trust" test it themselves, while "delete"
  // also reaches a hidden contact.
  auto by_peer = [&]() -> std::shared_ptr<core::Contact> {
    if (!s.Peer) return nullptr;
    std::optional<LocalChat> at = chatOf(s.Peer, "");
    return at ? at->contact : nullptr;
  };

  const std::string& op = s.Op;
  if (op == "in") {
    if (!s.G.empty()) {
      if (auto cb = e_.devs_->applyInGroup(s)) later.push_back(std::move(cb));
    } else if (std::string key = e_.devs_->applyIn(s); !key.empty()) {
      change(key);
    }
  } else if (op == "sent") {
    if (std::string key = applySent(s); !key.empty()) change(key);
  } else if (op == "read") {
    if (auto at = visible(); at && markReadUpTo(at->chat, s.Ref)) change(at->chat);
  } else if (op == "once") {
    auto at = visible();
    if (!at) return later;
    core::Msg* m = e_.rec_.chat(at->chat).Find(s.Ref);
    // A line of this device's own, or one that is not view-once, is left alone whatever the record
    // says.
    if (m == nullptr || m->Mine || !m->IsOnce()) return later;
    core::Chat& ch = e_.rec_.chat(at->chat);
    ch.ViewedOnce(s.Ref);
    e_.media_->forgetMedia(at->chat, {s.Ref});
    ch.Sweep(e_.clock_.Now());
    (void)e_.rec_.saveChat(at->chat);
    change(at->chat);
  } else if (op == "call") {
    for (auto& cb : e_.calls_->applyCall(s)) later.push_back(std::move(cb));
  } else if (op == "chat") {
    auto at = visible();
    if (!at || !s.Chat) return later;
    const bool arch = s.Chat->Arch;
    // Archiving wins over pinning: a record with Arch set and Pin 7 is stored with Pin 0.
    int64_t pin = arch ? 0 : s.Chat->Pin;
    // With kMaxPins chats already pinned, a chat not pinned here stays unpinned. One that is
    // pinned already may still move, say from 3 to 7, since it takes no extra place.
    if (pin != 0 && e_.rec_.cp(at->chat).Pin == 0 && e_.chatDesk_->pins().first >= kMaxPins) pin = 0;
    (void)e_.rec_.setCP(at->chat, [&](ChatPrefs& p) {
      p.Pin = pin;
      p.Archived = arch;
    });
    change("");
  } else if (op == "name") {
    auto c = by_peer();
    if (!c || e_.rec_.cp(c->ID).Hidden) return later;
    c->Name = s.Name;
    tell_contact(*c, false);
  } else if (op == "trust") {
    auto c = by_peer();
    if (!c || c->Pending() || e_.rec_.cp(c->ID).Hidden) return later;
    // Passed on only when the trust really changes, so a repeated record sends nothing further.
    if (c->Trust != 1) {
      c->Trust = 1;
      syncContact(*c);
    }
    tell_contact(*c, false);
    change(c->ID);
  } else if (op == "delete") {
    auto c = by_peer();
    if (!c || c->Group) return later;
    const std::string id = c->ID;
    // Queued rows, held envelopes and the chat go together with the contact, so that none of them
    // stays under an ID the account no longer has.
    dropOutContact(id);
    e_.held_->DropContact(id);
    e_.chatDesk_->dropLocal(id);
    e_.acc_.Remove(id);
    change("");
  } else if (op == "contact") {
    applyContact(s, is_new, later);
  } else if (op == "folders") {
    std::vector<Folder> folders = localFolders(s.Folders.get());
    // Checked after translation to local chats; one invalid folder refuses the whole list and the
    // present folders stay.
    if (!foldersValid(folders)) {
      Log("папки с моего устройства отвергнуты");
      return later;
    }
    (void)e_.rec_.editPrefs([&](Prefs& p) { p.Folders = std::move(folders); });
    change("");
  } else if (op == "hidden") {
    applyHidden(s.Chats.get());
    change("");
  } else if (op == "me") {
    // An empty name keeps the current one, whereas receipts and the timer are taken as they come.
    if (!s.Name.empty()) e_.acc_.Name = s.Name;
    e_.acc_.ReadReceipts = s.RR;
    e_.acc_.DefaultTimer = s.Timer;
    if (e_.p_.DefaultTimer != s.Timer) (void)e_.rec_.editPrefs([&](Prefs& p) { p.DefaultTimer = s.Timer; });
    change("");
  } else if (op == "gstate") {
    e_.held_->MarkDue();
    change(GroupChat(s.G));
    change("");
  } else if (op == "bye") {
    // The device is copied now, because rxOwn_ is already cleared when this callback runs.
    later.push_back([this, dev = e_.recv_->rxOwn_.dev] { e_.devs_->unlinkBye(dev); });
  }
  return later;
}

void OwnSync::applyContact(const core::Sync& s, bool is_new, std::vector<std::function<void()>>& later) {
  // Comes before the early returns, so held envelopes get another try even if the record names no
  // contact known here.
  e_.held_->MarkDue();
  if (!s.Contact) return;
  std::shared_ptr<core::Contact> c = e_.acc_.ContactByID(s.Contact->ID);
  if (!c) return;
  auto change = [&](const std::string& key) {
    later.push_back([this, key] { e_.chatDesk_->changed(key); });
  };
  const std::string id = c->ID;
  if (!s.Merged.empty()) {
    if (Status moved = e_.chatDesk_->moveChat(id, s.Merged); !moved) Log("чат объединённого контакта не перенесён: " + moved.error().Message());
    change(s.Merged);
    change(id);
  }
  // SinceSrc remembers the main device's time of the last showing, so an old or repeated record
  // cannot unhide the chat again. With 1000 stored, a record of 1000 is skipped and one of 2000
  // applies.
  if (s.Since > 0 && e_.rec_.cp(id).SinceSrc < s.Since) {
    // An envelope that waited in the held list counts from when it was held, not from when it
    // could be opened.
    const int64_t arrived = e_.recv_->rxHeld_ != 0 ? e_.recv_->rxHeld_ : e_.nowMs();
    (void)e_.rec_.setCP(id, [&](ChatPrefs& p) {
      p.Since = arrived;
      p.SinceSrc = s.Since;
      p.Hidden = false;
    });
    change("");
  }
  if (s.Reset != 0) {
    // The dropped rows give the first lost IDs and the recent lines add theirs. As this is a set,
    // rows for m1 and m2 plus recent lines m2 and m3 make three lost messages, not four.
    std::set<std::string> lost = dropOutToIDs(id);
    if (!c->Group) {
      core::Chat& ch = e_.rec_.chat(id);
      for (const core::Msg& m : ch.Msgs) {
        // With a reset at 1,000,000 ms, own lines from 400,000 ms on count as possibly lost.
        // System lines, calls and deleted messages do not.
        if (m.Mine && m.Sys.empty() && !m.Call && !m.Deleted && m.At >= s.Reset - kResetLossMs) lost.insert(m.ID);
      }
      ch.Add(e_.rec_.sysMsg(i18n::T("sys.restore.peer", "who", c->Name)));
      if (!lost.empty()) ch.Add(e_.rec_.sysMsg(notSentLine(static_cast<int64_t>(lost.size()))));
      (void)e_.rec_.saveChat(id);
      change(id);
    }
  }
  // The record may carry a newer device list of the contact: its lines,
  // and the rows of devices it no longer lists leave the outbox.
  if (!c->DevAdded.empty() || !c->DevRemoved.empty()) {
    e_.devs_->devLines(*c);
    if (!c->Group) {
      (void)e_.rec_.saveChat(id);
      change(id);
    }
  }
  e_.gq_->FlushPending(*c);
  e_.gq_->FlushOld(*c);
  if (!c->Group) {
    // Taken after all the steps above, so the view includes their changes.
    later.push_back([this, view = e_.chatDesk_->snap(*c), is_new] {
      if (e_.hooks_.OnContact) e_.hooks_.OnContact(view, is_new);
    });
  }
}

bool OwnSync::markReadUpTo(const std::string& key, std::string_view ref) {
  auto it = e_.chats_.find(key);
  // Without this check an unknown ref would never stop the loop below, and the whole chat would
  // become seen.
  if (it == e_.chats_.end() || it->second.Find(ref) == nullptr) return false;
  const int64_t now = e_.nowMs();
  for (core::Msg& m : e_.rec_.chat(key).Msgs) {
    if (!m.Mine && m.SeenAt == 0 && m.Sys.empty() && !m.Call) {
      m.SeenAt = now;
      // TTL is in seconds and Expire in milliseconds: seen at 5,000,000 with a TTL of 30, the line
      // expires at 5,030,000.
      if (m.TTL > 0) m.Expire = now + m.TTL * 1000;
    }
    // Tested after the line is marked, so the referenced line is included and those after it stay
    // unseen.
    if (m.ID == ref) break;
  }
  (void)e_.rec_.saveChat(key);
  return true;
}

void OwnSync::applyHidden(const std::vector<std::string>& keys) {
  if (e_.acc_.Primary()) return;
  std::set<std::string> hide;
  std::vector<std::string> groups;
  for (const std::string& key : keys) {
    if (std::optional<std::string> local = localChat(key)) hide.insert(std::move(*local));
    // Group IDs are kept even when the group is not known here yet, so skipGroup can refuse its
    // bodies from the start.
    if (!key.empty() && key[0] == 'g') groups.push_back(key.substr(1));
  }
  std::vector<std::string> fresh;
  (void)e_.rec_.editPrefs([&](Prefs& p) {
    fresh.clear();
    p.HiddenG = validGroupIDs(groups);
    for (auto& [chat, c] : p.Chats) {
      // Only groups are shown again by being absent from the list. A one-to-one chat comes back
      // through Since in applyContact.
      if (c.Hidden && GroupOf(chat) && !hide.contains(chat)) c.Hidden = false;
    }
    for (const std::string& chat : hide) {
      ChatPrefs& c = p.Chats[chat];
      // Tested before the flag is set, so only chats hidden by this very list are wiped below.
      if (!c.Hidden) fresh.push_back(chat);
      c.Hidden = true;
      c.Pin = 0;
      p.Folders = withoutChat(p.Folders, chat);
    }
  });
  for (const std::string& chat : fresh) wipeChat(chat);
}

void OwnSync::wipeChat(const std::string& key) {
  // The IDs are gathered before the lines are cleared, since the media can be found only through
  // them.
  std::vector<std::string> ids;
  if (auto it = e_.chats_.find(key); it != e_.chats_.end()) {
    for (const core::Msg& m : it->second.Msgs) ids.push_back(m.ID);
  }
  e_.media_->forgetMedia(key, ids);
  e_.rec_.chat(key).Msgs.clear();
  (void)e_.rec_.saveChat(key);
}

bool OwnSync::skipGroup(std::string_view group) const {
  if (e_.acc_.Primary()) return false;
  if (e_.rec_.cp(GroupChat(group)).Hidden) return true;
  return std::find(e_.p_.HiddenG.begin(), e_.p_.HiddenG.end(), group) != e_.p_.HiddenG.end();
}

void OwnSync::dropOutContact(const std::string& id) {
  // Rows queued by the running batch are not in the outbox yet; left here, they would be added to
  // it when the batch ends.
  if (e_.recv_->rq_) std::erase_if(e_.recv_->rq_->rows, [&](const Outgoing& r) { return r.Contact == id; });
  if (std::erase_if(e_.fanout_->out_, [&](const Outgoing& r) { return r.Contact == id; }) > 0) e_.recv_->markOutbox();
}

std::set<std::string> OwnSync::dropOutToIDs(const std::string& contact) {
  std::set<std::string> ids;
  const size_t dropped = std::erase_if(e_.fanout_->out_, [&](const Outgoing& r) {
    if (r.Contact != contact || r.Dev.v != 0) return false;
    // Rows of this contact that belong to a group message are dropped too, but their IDs are not
    // returned, as the message is not in this chat. An empty Chat stands for the contact's own.
    if (!r.Msg.empty() && (r.Chat.empty() || r.Chat == contact)) ids.insert(r.Msg);
    return true;
  });
  if (dropped > 0) e_.recv_->markOutbox();
  return ids;
}

i18n::Text OwnSync::notSentLine(int64_t n) { return i18n::T("sys.restore.notSent", "n", std::to_string(n)); }

// The sound is read now along with the mute time. A mute that ends exactly now no longer silences.
void OwnSync::note(const std::string& key, bool quiet) {
  const ChatPrefs c = e_.rec_.cp(key);
  if (c.MuteUntil > e_.nowMs()) return;
  e_.recv_->notes_.push_back(Notice{key, quiet, c.Sound});
}

}  // namespace zelvo::engine
