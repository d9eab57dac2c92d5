// Sending texts and call signals, call notes, and telling the host that a
// chat changed.
#include <mutex>

#include "core/ids.h"
#include "engine/chats/chat_desk.h"
#include "engine/chats/own_text.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/groups/group_desk.h"
#include "engine/life/coded_errors.h"
#include "engine/sync/own_sync.h"
#include "engine/wire/fanout.h"
#include "engine/wire/send_loop.h"
#include "i18n/err.h"

namespace zelvo::engine {
// Runs the host's hook at once on the calling thread. AddCallNote therefore calls it only after
// its locked block has ended, so the host's code does not run under the engine lock.
void ChatDesk::changed(const std::string& key) {
  if (e_.hooks_.OnChange) e_.hooks_.OnChange(key);
}

// The hook runs as a spawned task instead of inside the caller, which is why sendTextLocked can
// call this with the engine lock held. The task holds its own copy of the key, as the caller's
// string may be gone by then.
void ChatDesk::changedLater(const std::string& key) {
  if (e_.hooks_.OnChange) e_.spawn([this, key] { e_.hooks_.OnChange(key); });
}

// The ID is copied first because the message is moved into the chat. The line is taken back only
// if Add reported it as added, so a failed save does not remove a line that was there before.
Status ChatDesk::addAndSave(const std::string& key, core::Msg m) {
  const std::string id = m.ID;
  core::Chat& ch = e_.rec_.chat(key);
  const bool added = ch.Add(std::move(m));
  Status saved = e_.rec_.saveChat(key);
  // A line the user was told did not save must not reach the store with
  // the chat's next write.
  if (!saved && added) e_.rec_.chat(key).Remove({id});
  return saved;
}

Status Engine::SendText(std::string_view chat_key, std::string_view text) { return SendTextOpt(chat_key, text, {}); }

Status Engine::SendTextOpt(std::string_view chat_key, std::string_view text, const SendOpt& opt) {
  const std::string key(chat_key);
  std::lock_guard lock(mu_);
  Status sent = chatDesk_->sendTextLocked(key, text, opt.Re, opt.Quiet, opt.fwd);
  // A held text counts as accepted here, so its draft goes too; after any other failure the draft
  // stays for another try.
  if (SentOrHeld(sent)) chatDesk_->clearDraft(key);
  return sent;
}

// The caller holds the engine lock. The reply target is checked for every kind of chat before the
// self and group chats branch off. For a contact the line is stored before anything is sent, so a
// text that could not be saved is never sent.
Status ChatDesk::sendTextLocked(const std::string& key, std::string_view text, std::string_view re, bool quiet,
                              bool fwd) {
  if (!replyOK(key, re)) return Fail(ErrMsgNone());
  if (key == kSelfChat) return sendSelfText(text, re, quiet, fwd);
  if (GroupOf(key)) return e_.groupDesk_->sendGroupText(std::string_view(key).substr(1), text, re, quiet, fwd);
  Result<std::shared_ptr<core::Contact>> c = e_.rec_.contact(key);
  if (!c) return Fail(c.error());
  if (Status s = e_.fanout_->writable(**c); !s) return s;
  core::Body b = TextBody(e_.clock_.Now(), text, (*c)->Timer, re, quiet, fwd);
  if (!b.Validate()) return Fail(i18n::E("err.msg.tooLong"));
  if (Status s = addAndSave(key, OwnTextLine(b)); !s) return s;
  // The row count tells a total failure from a partial one. With 4 rows before and 4 after a
  // failed send, the line is marked failed; with 4 before and 6 after, it stays queued, though the
  // error is still returned.
  const size_t before = e_.fanout_->queuedRows();
  if (Status s = e_.sync_->sendAll(**c, b); !s) {
    // Nothing went to the outbox, so nothing will ever settle the line:
    // it shows as failed and the user may send it again. Rows kept in
    // memory still settle it.
    if (e_.fanout_->queuedRows() == before) e_.sender_->setState(key, b.ID, core::kFailed);
    return s;
  }
  changedLater(key);
  return {};
}

int64_t Engine::Pending() {
  std::lock_guard lock(mu_);
  return static_cast<int64_t>(fanout_->out_.size());
}

core::Body ChatDesk::callBody(const core::CallSig& sig) const {
  core::Body b = core::NewBody("call", e_.clock_.Now());
  b.Call = sig;
  return b;
}

Status Engine::SendCall(std::string_view id, const core::CallSig& sig) {
  std::lock_guard lock(mu_);
  Result<std::shared_ptr<core::Contact>> c = rec_.contact(id);
  if (!c) return Fail(c.error());
  // The last argument is a point in time, not a duration: the current time plus kCallSignalMs.
  return fanout_->enqueue(**c, chatDesk_->callBody(sig), nowMs() + kCallSignalMs);
}

Status Engine::SendCallTo(std::string_view id, core::DevID dev, const core::CallSig& sig) {
  std::lock_guard lock(mu_);
  Result<std::shared_ptr<core::Contact>> c = rec_.contact(id);
  if (!c) return Fail(c.error());
  return fanout_->enqueueDev(**c, dev, nowMs() + kCallSignalMs, chatDesk_->callBody(sig));
}

// Counts the devices that targets picks for a body of type "call". The probe is only a question
// and is not queued. An unknown contact and a failed lookup both give 0.
int64_t Engine::CallDevices(std::string_view id) {
  std::lock_guard lock(mu_);
  std::shared_ptr<core::Contact> c = acc_.ContactByID(id);
  if (!c) return 0;
  core::Body probe;
  probe.T = "call";
  Result<std::vector<core::DevID>> devs = fanout_->targets(*c, probe);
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
    rec_.chat(key).Add(std::move(line));
    (void)rec_.saveChat(key);
  }
  chatDesk_->changed(key);
}

}  // namespace zelvo::engine
