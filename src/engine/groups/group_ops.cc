// Creating a group, a text into a group and a group's timer.
#include <mutex>

#include "core/groups/groupacc.h"
#include "engine/chats/chat_desk.h"
#include "engine/chats/own_text.h"
#include "engine/chats/timer_texts.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/groups/group_desk.h"
#include "engine/groups/seen_marks.h"
#include "engine/life/coded_errors.h"
#include "i18n/err.h"
#include "i18n/render.h"

namespace zelvo::engine {
namespace {

// Takes a group made or changed in memory back out of the account when its
// write failed, so that a failed call leaves nothing behind.
void Unmake(core::Account& a, const std::string& id) {
  // The pointer is tested before its ID is read, so null entries are passed over and stay in the
  // list.
  std::erase_if(a.Groups, [&](const auto& g) { return g && g->ID == id; });
  a.GroupMeta.erase(id);
}

}  // namespace

// Looks up every contact before the group is made, so an unknown ID or a refused contact leaves
// the account untouched. The new group is then stored, given its first lines and published, all
// under one lock.
Result<std::string> Engine::CreateGroup(std::string_view name, const std::vector<std::string>& ids) {
  std::string key;
  std::string id;
  {
    std::lock_guard lock(mu_);
    std::vector<std::shared_ptr<core::Contact>> members;
    for (const std::string& cid : ids) {
      std::shared_ptr<core::Contact> c = acc_.ContactByID(cid);
      if (!c) return Fail(ErrContactNone());
      // A device that is not the primary one can only take in contacts that have Devs set; a
      // single contact without it refuses the whole group.
      if (!acc_.Primary() && !c->Devs) return Fail(ErrGroupPhone());
      members.push_back(std::move(c));
    }
    Result<core::GroupState*> made = core::CreateGroup(acc_, name, members, clock_.Now());
    if (!made) return Fail(made.error());
    core::GroupState& g = **made;
    // Set before the write and the publish, so that the stored state and the one sent to members
    // both carry the default timer.
    g.Timer = p_.DefaultTimer;
    id = g.ID;
    key = GroupChat(id);
    if (Status s = rec_.saveAcc(); !s) {
      Unmake(acc_, id);
      return Fail(s.error());
    }
    groupDesk_->sysLine(key, i18n::T("sys.grp.created.me", "group", g.Name));
    if (g.Timer > 0) groupDesk_->sysLine(key, DefTimerLine(g.Timer));
    (void)rec_.saveChat(key);
    const core::GroupState state = g;
    Status published = groupDesk_->publish(state, {});
    chatDesk_->changedLater(key);
    // A failed publish is reported, but the group stays: it is already stored and its chat has its
    // lines. Only a failed write takes it back out.
    if (!published) return Fail(published.error());
  }
  return id;
}

// Stores the line in the own chat first and sends afterwards, so a send that fails returns an
// error while the text remains in the chat.
Status GroupDesk::sendGroupText(std::string_view group, std::string_view text, std::string_view re, bool quiet,
                             bool fwd) {
  const core::GroupState* found = GroupByID(e_.acc_, group);
  if (found == nullptr) return Fail(ErrGroupNone());
  if (core::GroupLeft(e_.acc_, group)) return Fail(ErrGroupLeft());
  const core::GroupState g = *found;
  const std::string key = GroupChat(g.ID);
  core::Body b = TextBody(e_.clock_.Now(), text, g.Timer, re, quiet, fwd);
  b.G = g.ID;
  // Checked before anything is stored, so a text that is too long leaves no line behind.
  if (!b.Validate()) return Fail(i18n::E("err.msg.tooLong"));
  if (Status s = e_.chatDesk_->addAndSave(key, OwnTextLine(b)); !s) return s;
  Result<GroupDesk::GroupSent> sent = groupSendOld(g, nullptr, key, b.ID, b);
  if (!sent) return Fail(sent.error());
  ownSent(g.ID, b);
  e_.seen_->Track(key, b.ID, sent->seen);
  e_.chatDesk_->changedLater(key);
  // The message has gone its way by now; this error only reports how many members it is held for.
  // With held at 2, the line is stored and tracked, and the caller still gets ErrSomeOld made with
  // 2.
  if (sent->held > 0) return Fail(ErrSomeOld::Make(sent->held));
  return {};
}

Status GroupDesk::setGroupTimer(std::string_view group, int64_t seconds) {
  core::GroupState* g = core::Group(e_.acc_, group);
  if (g == nullptr) return Fail(ErrGroupNone());
  if (core::GroupLeft(e_.acc_, group)) return Fail(ErrGroupLeft());
  // Unlike a text, which can be held for such members, a timer change is refused outright while
  // there are any.
  if (oldPeers(*g) > 0) return Fail(ErrGroupPhone());
  // Kept so that a failed write can put the old value back; otherwise memory would hold a timer
  // the store does not have.
  const int64_t before = g->Timer;
  g->Timer = seconds;
  if (Status s = e_.rec_.saveAcc(); !s) {
    g->Timer = before;
    return s;
  }
  const core::GroupState state = *g;
  const std::string key = GroupChat(state.ID);
  core::Body b = core::NewBody("timer", e_.clock_.Now());
  b.Timer = seconds;
  b.G = state.ID;
  // The line takes the ID and time of the body that is sent, so both stand for the same change.
  core::Msg line = e_.rec_.sysMsg(TimerLine(seconds, true), b.ID, b.At);
  line.Mine = true;
  e_.rec_.chat(key).Add(std::move(line));
  (void)e_.rec_.saveChat(key);
  Result<GroupDesk::GroupSent> sent = groupSendOld(state, nullptr, "", "", b);
  if (sent) ownSent(state.ID, b);
  e_.chatDesk_->changedLater(key);
  // The new timer stays in force here even when sending failed: it was stored before, and the chat
  // already shows its line.
  if (!sent) return Fail(sent.error());
  return {};
}

}  // namespace zelvo::engine
