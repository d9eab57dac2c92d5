// Hidden chats on the main device: hiding and showing a chat behind the PIN
// and listing the hidden ones.
#include <mutex>

#include "base/log.h"
#include "core/errors.h"
#include "engine/chats/chat_desk.h"
#include "engine/chats/folders.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/groups/group_desk.h"
#include "engine/lock/pin_desk.h"
#include "engine/sync/own_sync.h"

namespace zelvo::engine {

// The preference is saved before the linked devices are told, so an error from the sync is
// returned although the chat is already hidden or shown here.
Status Engine::SetHidden(std::string_view chat_key, bool on) {
  const std::string chat(chat_key);
  std::lock_guard lock(mu_);
  if (!acc_.Primary()) return Fail(core::ErrNotPrimary());
  if (on && !pin_->lockInfo().PIN) return Fail(ErrLockNoPin());
  std::shared_ptr<core::Contact> contact;
  std::optional<std::string> group;
  if (auto g = GroupOf(chat)) {
    if (GroupByID(acc_, *g) == nullptr) return Fail(ErrChatNone());
    group = std::string(*g);
  } else {
    contact = acc_.ContactByID(chat);
    if (!contact || contact->Group) return Fail(ErrChatNone());
  }
  // Read before the edits below, since the flag is cleared before its value is passed to the
  // contact sync.
  const bool reset = rec_.cp(chat).ResetHid;
  if (Status s = rec_.editPrefs([&](Prefs& p) {
        ChatPrefs& c = p.Chats[chat];
        c.Hidden = on;
        if (on) {
          // Hiding drops the pin and the folder membership; showing the chat again does not bring
          // them back.
          c.Pin = 0;
          p.Folders = withoutChat(p.Folders, chat);
        }
      });
      !s) {
    return s;
  }
  Status sent = sync_->syncHidden();
  if (!sent) {
    // Linked devices would keep showing the chat: the set goes again at the
    // next start.
    s_.HidOwed = true;
    saveState();
  } else if (s_.HidOwed) {
    s_.HidOwed = false;
    saveState();
  }
  if (!on && contact) {
    if (reset) {
      if (Status s = rec_.setCP(chat, [](ChatPrefs& c) { c.ResetHid = false; }); !s) {
        Log("сброс контакта не снят: " + s.error().Message());
      }
    }
    sync_->syncContactOpt(*contact, nowMs(), reset);
  } else if (!on && group) {
    if (Status s = sync_->syncGroupState(*group); !s) {
      Log("группа моим устройствам не ушла: " + s.error().Message());
    }
  }
  chatDesk_->changedLater("");
  return sent;
}

// Takes no lock itself. The debt is cleared after a successful sync, so a failure leaves it for
// another call.
void PinDesk::hiddenOwed() {
  if (!e_.s_.HidOwed || !e_.acc_.Primary()) return;
  if (Status s = e_.sync_->syncHidden(); !s) {
    Log("скрытые чаты моим устройствам не ушли: " + s.error().Message());
    return;
  }
  e_.s_.HidOwed = false;
  e_.saveState();
}

// The device check comes before the PIN check, so a linked device neither hashes nor counts a
// failed entry. mu_ is released in between because CheckPIN takes pinMu_ and then mu_ itself.
HiddenList Engine::HiddenChats(std::string_view pin) {
  HiddenList out;
  {
    std::lock_guard lock(mu_);
    if (!acc_.Primary()) {
      out.check.status = Fail(core::ErrNotPrimary());
      return out;
    }
  }
  out.check = CheckPIN(pin);
  // The duress PIN ends here too: its signal is in check.status and both lists stay empty.
  if (!out.check.status) return out;
  std::lock_guard lock(mu_);
  for (const auto& c : acc_.Contacts) {
    // Contacts with Group set are skipped, matching SetHidden, which refuses to hide them.
    if (!c->Group && rec_.cp(c->ID).Hidden) out.contacts.push_back(chatDesk_->snap(*c));
  }
  for (const auto& g : acc_.Groups) {
    if (rec_.cp(GroupChat(g->ID)).Hidden) out.groups.push_back(groupDesk_->groupSnap(*g));
  }
  return out;
}

}  // namespace zelvo::engine
