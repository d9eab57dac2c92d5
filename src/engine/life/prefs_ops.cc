// The engine's preference record: loading, the two edit steps and the
// settings.
#include <mutex>

#include "core/errors.h"
#include "core/ids.h"
#include "engine/chats/chat_desk.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/sync/own_sync.h"
#include "engine/wire/receiver.h"

namespace zelvo::engine {

Status Engine::loadPrefs() {
  Prefs loaded;  // the defaults; keys the record lacks keep them
  if (Result<bool> got = st_->Get("prefs", loaded); !got) return Fail(got.error());
  p_ = std::move(loaded);
  acc_.DefaultTimer = p_.DefaultTimer;
  return {};
}

Status Engine::savePrefs() {
  if (recv_->hw_) {
    recv_->hw_->prefs = true;
    return {};
  }
  return st_->Put("prefs", p_);
}

Status Engine::editPrefs(const std::function<void(Prefs&)>& edit) {
  Prefs before = p_;
  edit(p_);
  DropZeroEntries(p_.Chats);
  if (Status s = savePrefs(); !s) {
    p_ = std::move(before);
    return s;
  }
  return {};
}

Status Engine::setCP(const std::string& chat, const std::function<void(ChatPrefs&)>& edit) {
  auto it = p_.Chats.find(chat);
  std::optional<ChatPrefs> old;
  if (it != p_.Chats.end()) old = it->second;
  ChatPrefs changed = old.value_or(ChatPrefs{});
  edit(changed);
  if (changed.IsZero()) {
    p_.Chats.erase(chat);
  } else {
    p_.Chats.insert_or_assign(chat, std::move(changed));
  }
  if (Status s = savePrefs(); !s) {
    if (old) {
      p_.Chats.insert_or_assign(chat, std::move(*old));
    } else {
      p_.Chats.erase(chat);
    }
    return s;
  }
  return {};
}

ChatPrefs Engine::cp(const std::string& chat) const {
  auto it = p_.Chats.find(chat);
  return it == p_.Chats.end() ? ChatPrefs{} : it->second;
}

template <class T>
Status Engine::setField(T Prefs::*field, T value) {
  std::lock_guard lock(mu_);
  T before = p_.*field;
  p_.*field = value;
  if (Status s = savePrefs(); !s) {
    p_.*field = before;
    return s;
  }
  return {};
}

engine::Settings Engine::Settings() {
  std::lock_guard lock(mu_);
  return engine::Settings{.DefaultTimer = p_.DefaultTimer, .ForceRelay = p_.ForceRelay,
                          .Incognito = p_.Incognito, .Preview = !p_.NoPreview, .EnterSend = p_.EnterSend,
                          .Lock = LockSummary(p_.Lock), .ReadReceipts = acc_.ReadReceipts};
}

bool Engine::ForceRelay() {
  std::lock_guard lock(mu_);
  return p_.ForceRelay;
}

Status Engine::SetForceRelay(bool on) { return setField(&Prefs::ForceRelay, on); }
Status Engine::SetPreview(bool on) { return setField(&Prefs::NoPreview, !on); }
Status Engine::SetIncognito(bool on) { return setField(&Prefs::Incognito, on); }

Status Engine::SetEnterSend(int64_t mode) {
  if (mode < 0 || mode > 2) return Fail(ErrPrefsBadEnter());
  return setField(&Prefs::EnterSend, mode);
}

Status Engine::SetDefaultTimer(int64_t seconds) {
  if (!core::ValidTimer(seconds)) return Fail(ErrTimerBad());
  std::lock_guard lock(mu_);
  if (!acc_.Primary()) return Fail(core::ErrNotPrimary());
  const int64_t before = p_.DefaultTimer;
  const int64_t acc_before = acc_.DefaultTimer;
  p_.DefaultTimer = seconds;
  acc_.DefaultTimer = seconds;
  if (Status s = savePrefs(); !s) {
    p_.DefaultTimer = before;
    acc_.DefaultTimer = acc_before;
    return s;
  }
  sync_->syncMe();
  return {};
}

}  // namespace zelvo::engine
