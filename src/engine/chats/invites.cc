// Invites: making one and publishing its short form, accepting a short or
// long one, and closing the invite mailboxes that are no longer needed. No
// relay call runs under the engine lock.
#include <mutex>

#include "base/log.h"
#include "core/account/accept.h"
#include "core/errors.h"
#include "core/ids.h"
#include "engine/chats/chat_desk.h"
#include "engine/chats/timer_texts.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/groups/group_desk.h"
#include "engine/life/deadline.h"
#include "engine/wire/fanout.h"

namespace zelvo::engine {
namespace {

// The closing of used and expired invite mailboxes starts at most this
// often.
constexpr int64_t kInviteCloseEveryMs = 60'000;

}  // namespace

// Works in two steps: under the lock it makes the invite, its short form and a relay client, then
// it publishes without the lock. The long form is ready as the fallback, so a relay failure still
// yields a usable invite.
Result<std::string> Engine::NewInvite(bool qr) {
  std::optional<core::Invite> invite;
  std::optional<core::ShortForm> form;
  std::optional<store::Client> relay;
  {
    std::lock_guard lock(mu_);
    if (!acc_.Primary()) return Fail(core::ErrNotPrimary());
    Result<core::Invite> made = acc_.Invite("", qr, ToSeconds(UnixMillis(nowMs())));
    if (!made) return Fail(made.error());
    invite = std::move(*made);
    // A failed short form is no error: form stays empty and the long invite is returned.
    if (Result<core::ShortForm> shortened = acc_.ShortInvite(*invite)) form = std::move(*shortened);
    // Saved before anything is published or returned, so an invite that is handed out is already
    // in the stored account.
    if (Status s = rec_.saveAcc(); !s) return Fail(s.error());
    if (form) relay = client(form->Short.Host);
  }
  std::string fallback = qr ? invite->Encode() : invite->Link(options_.hosts);
  if (!form) return fallback;
  const Secret secret = form->Short.BoxSecret();
  // The box is opened before the packet is put at its address, and one deadline covers both calls
  // together.
  Status published = [&] {
    Deadline deadline(options_.invite_wait);
    if (Status s = relay->BoxOpenInvite(deadline.token(), secret.view()); !s) return s;
    return relay->Put(deadline.token(), core::BoxAddr(secret.view()), form->Packet);
  }();
  if (published) return form->Short.Link(options_.hosts);
  Log("короткое приглашение не вышло (" + published.error().Message() + ") — длинная ссылка");
  return fallback;
}

// The lock is held for the primary check only, because acceptShort and acceptInvite each take it
// themselves.
Result<engine::Contact> Engine::AcceptInvite(std::string_view text, bool scanned) {
  {
    // A linked device never reaches the network for an invite.
    std::lock_guard lock(mu_);
    if (!acc_.Primary()) return Fail(core::ErrNotPrimary());
  }
  if (core::IsShortInvite(text)) return chatDesk_->acceptShort(text, scanned);
  Result<core::Invite> invite = core::DecodeInvite(text, options_.hosts);
  if (!invite) return Fail(invite.error());
  return chatDesk_->acceptInvite(scanned, *invite);
}

// Fetches the full invite from the relay box, accepts it, and closes the box in the background.
Result<engine::Contact> ChatDesk::acceptShort(std::string_view text, bool scanned) {
  Result<core::ShortInvite> si = core::DecodeShortInvite(text, e_.options_.hosts);
  if (!si) return Fail(si.error());
  std::optional<store::Client> relay;
  {
    std::lock_guard lock(e_.mu_);
    relay = e_.client(si->Host);
  }
  Secret secret = si->BoxSecret();
  Result<store::GetReply> got = [&] {
    Deadline deadline(e_.options_.invite_wait);
    return relay->Get(deadline.token(), secret.view(), 0, false);
  }();
  if (!got) {
    if (got.error().Is(core::ErrBoxGone())) return Fail(ErrInviteGone());
    return Fail(got.error());
  }
  std::optional<core::Invite> invite;
  // The first packet that opens is taken; those that do not open are skipped.
  for (const store::Packet& p : got->packets) {
    if (Result<core::Invite> opened = si->Open(p.Data, e_.options_.hosts)) {
      invite = std::move(*opened);
      break;
    }
  }
  // An empty box is reported as a gone invite, while packets of which none opens mean a bad one.
  if (!invite) return Fail(got->packets.empty() ? ErrInviteGone() : core::ErrBadInvite());
  // The box is closed only after this succeeds, so a failed accept leaves it in place for another
  // try.
  Result<engine::Contact> made = acceptInvite(scanned, *invite);
  if (!made) return made;
  const auto wait = e_.options_.invite_wait;
  // The task owns its relay client and secret because it may outlive this call. The outcome of the
  // close is ignored, so the caller already has the contact by then.
  e_.tasks_.Run([relay = *relay, secret = std::move(secret), wait](std::stop_token stop) {
    Deadline deadline(wait, stop);
    (void)relay.BoxClose(deadline.token(), secret.view());
  });
  return made;
}

Result<engine::Contact> ChatDesk::acceptInvite(bool scanned, const core::Invite& invite) {
  std::lock_guard lock(e_.mu_);
  Result<core::Accepted> accepted = core::Accept(e_.acc_, invite, scanned, UnixMillis(e_.nowMs()));
  if (!accepted) return Fail(accepted.error());
  const core::Contact& c = *accepted->contact;
  // The account is saved before the outbox, so a stored envelope does not precede its contact.
  if (Status s = e_.rec_.saveAcc(); !s) return Fail(s.error());
  // The answer is queued, not sent here; kick_ is raised only after the outbox has been saved.
  e_.fanout_->out_.push_back(Outgoing{.ID = core::NewID(), .Host = c.Host, .Box = c.Box, .Env = std::move(accepted->envelope),
                          .Contact = c.ID, .At = e_.nowMs()});
  if (Status s = e_.fanout_->saveOutbox(); !s) return Fail(s.error());
  if (c.Timer > 0) e_.groupDesk_->sysLine(c.ID, DefTimerLine(c.Timer));
  (void)e_.rec_.saveChat(c.ID);
  e_.kick_.Raise();
  return snap(c);
}

// Reads and sets shared state without locking, so the caller must hold the engine lock; the task
// takes it again for its results.
void ChatDesk::closeInviteBoxes() {
  const int64_t now = e_.nowMs();
  // One run at a time, and starts at least a minute apart: after a start at 100000, the next is
  // possible from 160000. A zero invCloseAt_ means no run has started yet.
  if (invClosing_ || (invCloseAt_ != 0 && now - invCloseAt_ < kInviteCloseEveryMs)) return;
  std::vector<Secret> secrets = e_.acc_.InviteBoxesDone(ToSeconds(UnixMillis(now)));
  // Returns before the time is noted, so a call with nothing to close does not delay the next one.
  if (secrets.empty()) return;
  invClosing_ = true;
  invCloseAt_ = now;
  e_.tasks_.Run([this, relay = e_.client(""), secrets = std::move(secrets), wait = e_.options_.invite_wait](
                 std::stop_token stop) mutable {
    std::vector<Secret> closed;
    for (Secret& secret : secrets) {
      // Each box gets a deadline of its own, so a slow one does not use up the time of the rest.
      Deadline deadline(wait, stop);
      Status s = relay.BoxClose(deadline.token(), secret.view());
      // A failed close is tried again later: the pending invite keeps it.
      if (s || s.error().Is(core::ErrBoxGone())) closed.push_back(std::move(secret));
    }
    std::lock_guard lock(e_.mu_);
    bool changed = false;
    // InviteBoxClosed stands left of the || so that it runs for every secret; the other way round,
    // the first true would skip the rest.
    for (const Secret& secret : closed) changed = e_.acc_.InviteBoxClosed(secret.view()) || changed;
    if (changed && !e_.closed_) (void)e_.rec_.saveAcc();
    // Cleared under the lock even if no box was closed; otherwise no later run could start.
    invClosing_ = false;
  });
}

}  // namespace zelvo::engine
