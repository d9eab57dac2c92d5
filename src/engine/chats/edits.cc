// Edits, deletes and reactions on messages already sent, and the routing
// they share with the poll operations: where a chat's small bodies go, and
// how they get there.
#include <algorithm>
#include <map>
#include <mutex>

#include "base/log.h"
#include "core/account/sync.h"
#include "core/errors.h"
#include "core/groups/groupacc.h"
#include "engine/chats/chat_desk.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/groups/group_desk.h"
#include "engine/life/coded_errors.h"
#include "engine/media/media_queue.h"
#include "engine/sync/own_sync.h"
#include "engine/wire/fanout.h"

namespace zelvo::engine {
// Applies reactions, edits and deletions to stored messages and passes each change on to the other
// side or to the user's own devices. React, Edit and DeleteAll share one path: resolve the chat
// with target, change and save the local copy, then hand the body to deliver, all under the engine
// lock. The local change comes first, so a failed delivery leaves it in place and only the
// returned status tells. DeleteMine skips target and deliver because it sends nothing. New stamps
// always pass the previous one: with 1000 stored and a clock at 990, the result is 1001.
int64_t ChatDesk::after(int64_t prev) const { return std::max(e_.nowMs(), prev + 1); }

// A map without an own entry counts as a previous stamp of 0, which leaves the current time as the
// result.
int64_t ChatDesk::after(const std::map<std::string, int64_t>& stamps) const {
  auto own = stamps.find("");
  return after(own == stamps.end() ? 0 : own->second);
}

// The result encodes the route for deliver: both pointers unset means notes to self, g a group, c
// a contact. g points into the account, so the target may only be used under the lock hold it was
// made in. Callers run this before changing anything, so a refused chat stays untouched.
Result<ChatDesk::Target> ChatDesk::target(const std::string& chat, std::string_view kind) {
  if (chat == kSelfChat) return ChatDesk::Target{};
  if (std::optional<std::string_view> id = GroupOf(chat)) {
    const core::GroupState* g = core::Group(e_.acc_, *id);
    if (g == nullptr) return Fail(ErrGroupNone());
    if (core::GroupLeft(e_.acc_, *id)) return Fail(ErrGroupLeft());
    return ChatDesk::Target{.g = g};
  }
  Result<std::shared_ptr<core::Contact>> c = e_.rec_.contact(chat);
  if (!c) return Fail(c.error());
  if ((*c)->Group) return Fail(core::ErrGroupOnly());
  if (Status s = e_.fanout_->writable(**c); !s) return Fail(s.error());
  // Only a contact's level is compared here. For groups, deliver learns from the send how many
  // members were held back.
  if ((*c)->PeerLv < core::NeedLv(kind)) return Fail(ErrPeerOld());
  return ChatDesk::Target{.c = *c};
}

Status ChatDesk::deliver(const ChatDesk::Target& t, core::Body b) {
  if (t.c) {
    Status s = e_.sync_->sendAll(*t.c, b);
    if (!s && s.error().Is(core::ErrPeerOld())) return Fail(ErrPeerOld());
    return s;
  }
  // The user's own devices are the only receivers here, so a failed sync is logged and the call
  // still succeeds.
  if (t.g == nullptr) {
    core::Sync sent;
    sent.Op = "sent";
    sent.Msg = std::move(b);
    if (Status s = e_.sync_->syncChat(std::string(kSelfChat), std::move(sent)); !s) {
      Log("Избранное моим устройствам не ушло: " + s.error().Message());
    }
    return {};
  }
  // The group ID must be in the body before groupSendOld and ownSent, since both take this same b.
  b.G = t.g->ID;
  // The members' sends may change the account; the state is read once.
  const core::GroupState g = *t.g;
  Result<GroupDesk::GroupSent> sent = e_.groupDesk_->groupSendOld(g, nullptr, GroupChat(g.ID), "", b);
  if (!sent) return Fail(sent.error());
  e_.groupDesk_->ownSent(g.ID, b);
  // This error comes after the group send and ownSent have both run, so it does not mean that
  // nothing went out. With held at 2, the caller gets ErrSomeOld made with 2.
  if (sent->held > 0) return Fail(ErrSomeOld::Make(sent->held));
  return {};
}

Status Engine::React(std::string_view chat_key, std::string_view msg, std::string_view emoji) {
  if (!core::ValidEmo(emoji)) return Fail(ErrEditEmoji());
  const std::string key(chat_key);
  Status result;
  {
    std::lock_guard lock(mu_);
    Result<ChatDesk::Target> t = chatDesk_->target(key, "react");
    if (!t) return Fail(t.error());
    core::Chat& ch = rec_.chat(key);
    const core::Msg* m = ch.Find(msg);
    if (m == nullptr) return Fail(ErrMsgNone());
    // The stamp is worked out from the own earlier reaction before ApplyReact runs, and the same
    // b.At is then used for both the local change and the sent body.
    core::Body b = core::NewBody("react", UnixMillis(chatDesk_->after(m->Tally->ReactAt)));
    b.Ref = std::string(msg);
    b.Emo = std::string(emoji);
    if (!ch.ApplyReact("", msg, emoji, UnixMillis(b.At))) return Fail(ErrMsgNone());
    (void)rec_.saveChat(key);
    result = chatDesk_->deliver(*t, std::move(b));
  }
  // Runs after the block has released the lock. The early returns above skip it, as they leave the
  // chat unchanged.
  chatDesk_->changedLater(key);
  return result;
}

Status Engine::Edit(std::string_view chat_key, std::string_view msg, std::string_view text) {
  const std::string key(chat_key);
  Status result;
  {
    std::lock_guard lock(mu_);
    Result<ChatDesk::Target> t = chatDesk_->target(key, "edit");
    if (!t) return Fail(t.error());
    core::Chat& ch = rec_.chat(key);
    const core::Msg* m = ch.Find(msg);
    if (m == nullptr) return Fail(ErrMsgNone());
    if (!m->Mine) return Fail(ErrEditNotMine());
    core::Body b = core::NewBody("edit", UnixMillis(chatDesk_->after(m->EditAt)));
    b.Ref = std::string(msg);
    b.Text = std::string(text);
    // Validate needs the finished body, so Ref and Text are set first; a rejected text never
    // reaches ApplyEdit.
    if (!b.Validate()) return Fail(ErrEditText());
    // The caption limit is in bytes, not characters: ten Cyrillic letters count as 20.
    if (m->Photo.has_value() && text.size() > core::kMaxCaptionBytes) return Fail(ErrEditCaption());
    if (!ch.ApplyEdit(core::Author{.Mine = true}, msg, text, UnixMillis(b.At))) return Fail(ErrMsgNone());
    (void)rec_.saveChat(key);
    result = chatDesk_->deliver(*t, std::move(b));
  }
  chatDesk_->changedLater(key);
  return result;
}

Status Engine::DeleteAll(std::string_view chat_key, const std::vector<std::string>& ids) {
  if (ids.empty() || ids.size() > 100) return Fail(ErrEditDelMax());
  const std::string key(chat_key);
  Status result;
  {
    std::lock_guard lock(mu_);
    Result<ChatDesk::Target> t = chatDesk_->target(key, "del");
    if (!t) return Fail(t.error());
    core::Chat& ch = rec_.chat(key);
    // All IDs are checked before the first deletion, so one missing or foreign message, system
    // line or call refuses the whole batch.
    for (const std::string& id : ids) {
      const core::Msg* m = ch.Find(id);
      if (m == nullptr || !m->Mine || !m->Sys.empty() || m->Call.has_value()) return Fail(ErrEditNotMine());
    }
    core::Deletion d = ch.ApplyDelete(core::Author{.Mine = true}, ids);
    // Nothing newly deleted is a success without a save, a send or a change notice.
    if (d.Done.empty()) return {};
    // Must stay ahead of the move of d.Done into the body below, which empties the list.
    media_->forgetMedia(key, d.Done);
    (void)rec_.saveChat(key);
    core::Body b = core::NewBody("del", clock_.Now());
    b.Refs = std::move(d.Done);
    result = chatDesk_->deliver(*t, std::move(b));
  }
  chatDesk_->changedLater(key);
  return result;
}

Status Engine::DeleteMine(std::string_view chat_key, const std::vector<std::string>& ids) {
  const std::string key(chat_key);
  Status result;
  {
    std::lock_guard lock(mu_);
    auto it = chats_.find(key);
    if (it == chats_.end()) return Fail(ErrMsgNone());
    // Looked up before Remove, because afterwards the planned lines can no longer be found.
    const bool plans = std::any_of(it->second.Msgs.begin(), it->second.Msgs.end(), [&](const core::Msg& m) {
      return m.State == core::kPlanned && std::find(ids.begin(), ids.end(), m.ID) != ids.end();
    });
    const std::vector<std::string> removed = rec_.chat(key).Remove(ids);
    if (removed.empty()) return Fail(ErrMsgNone());
    media_->forgetMedia(key, removed);
    // Unlike the other operations, this one returns the outcome of the save. Media, plan and
    // change notice are handled even when the save failed.
    result = rec_.saveChat(key);
    // A planned line removed here changes the next planned time.
    if (plans) chatDesk_->planChanged();
  }
  chatDesk_->changedLater(key);
  return result;
}

}  // namespace zelvo::engine
