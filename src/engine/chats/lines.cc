// Sending texts and call signals, call notes, and telling the host that a
// chat changed.
#include <mutex>

#include "core/ids.h"
#include "engine/life/coded_errors.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/chats/own_text.h"
#include "i18n/err.h"
#include "engine/sync/own_sync.h"

namespace zelvo::engine {
namespace {

bool GroupKey(std::string_view chat) { return chat.size() == 33 && chat[0] == 'g'; }

}  // namespace

void Engine::changed(const std::string& key) {
  if (OnChange) OnChange(key);
}

void Engine::changedLater(const std::string& key) {
  if (OnChange) spawn([this, key] { OnChange(key); });
}

Status Engine::addAndSave(const std::string& key, core::Msg m) {
  const std::string id = m.ID;
  core::Chat& ch = chat(key);
  const bool added = ch.Add(std::move(m));
  Status saved = saveChat(key);
  // A line the user was told did not save must not reach the store with
  // the chat's next write.
  if (!saved && added) chat(key).Remove({id});
  return saved;
}

Status Engine::SendText(std::string_view chat_key, std::string_view text) { return SendTextOpt(chat_key, text, {}); }

Status Engine::SendTextOpt(std::string_view chat_key, std::string_view text, const SendOpt& opt) {
  const std::string key(chat_key);
  std::lock_guard lock(mu_);
  Status sent = sendTextLocked(key, text, opt.Re, opt.Quiet, opt.fwd);
  if (SentOrHeld(sent)) clearDraft(key);
  return sent;
}

Status Engine::sendTextLocked(const std::string& key, std::string_view text, std::string_view re, bool quiet,
                              bool fwd) {
  if (!replyOK(key, re)) return Fail(ErrMsgNone());
  if (key == kSelfChat) return sendSelfText(text, re, quiet, fwd);
  if (GroupKey(key)) return sendGroupText(std::string_view(key).substr(1), text, re, quiet, fwd);
  Result<std::shared_ptr<core::Contact>> c = contact(key);
  if (!c) return Fail(c.error());
  if (Status s = writable(**c); !s) return s;
  core::Body b = TextBody(clock_.Now(), text, (*c)->Timer, re, quiet, fwd);
  if (!b.Validate()) return Fail(i18n::E("err.msg.tooLong"));
  if (Status s = addAndSave(key, OwnTextLine(b)); !s) return s;
  const size_t before = queuedRows();
  if (Status s = sync_->sendAll(**c, b); !s) {
    // Nothing went to the outbox, so nothing will ever settle the line:
    // it shows as failed and the user may send it again. Rows kept in
    // memory still settle it.
    if (queuedRows() == before) setState(key, b.ID, core::kFailed);
    return s;
  }
  changedLater(key);
  return {};
}

int64_t Engine::Pending() {
  std::lock_guard lock(mu_);
  return static_cast<int64_t>(out_.size());
}

core::Body Engine::callBody(const core::CallSig& sig) const {
  core::Body b = core::NewBody("call", clock_.Now());
  b.Call = sig;
  return b;
}

Status Engine::SendCall(std::string_view id, const core::CallSig& sig) {
  std::lock_guard lock(mu_);
  Result<std::shared_ptr<core::Contact>> c = contact(id);
  if (!c) return Fail(c.error());
  return enqueue(**c, callBody(sig), nowMs() + kCallSignalMs);
}

Status Engine::SendCallTo(std::string_view id, core::DevID dev, const core::CallSig& sig) {
  std::lock_guard lock(mu_);
  Result<std::shared_ptr<core::Contact>> c = contact(id);
  if (!c) return Fail(c.error());
  return enqueueDev(**c, dev, nowMs() + kCallSignalMs, callBody(sig));
}

int64_t Engine::CallDevices(std::string_view id) {
  std::lock_guard lock(mu_);
  std::shared_ptr<core::Contact> c = acc_.ContactByID(id);
  if (!c) return 0;
  core::Body probe;
  probe.T = "call";
  Result<std::vector<core::DevID>> devs = targets(*c, probe);
  return devs ? static_cast<int64_t>(devs->size()) : 0;
}

void Engine::AddCallNote(std::string_view chat_key, const core::CallNote& note) {
  const std::string key(chat_key);
  {
    std::lock_guard lock(mu_);
    core::Msg line;
    line.ID = core::NewID();
    line.At = nowMs();
    line.Call = note;
    chat(key).Add(std::move(line));
    (void)saveChat(key);
  }
  changed(key);
}

}  // namespace zelvo::engine
