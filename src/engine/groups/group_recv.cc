// A body that names a group, from one of its members, applied to the group
// chat by kind.
#include "core/groups/groupacc.h"
#include "core/groups/groupintro.h"
#include "engine/calls/group_call_desk.h"
#include "engine/chats/chat_desk.h"
#include "engine/engine.h"
#include "engine/groups/group_desk.h"
#include "engine/groups/seen_marks.h"
#include "engine/media/media_queue.h"
#include "engine/wire/body_line.h"
#include "engine/wire/fanout.h"
#include "engine/wire/receiver.h"

namespace zelvo::engine {

// Applies one body from a group member to the group's chat, choosing the branch by its kind, and
// saves the chat once at the end. Calls into the app are not made here: they are gathered and
// returned as one function, which runs them in order and then reports the chat as changed. The
// group may be unknown, so the branches that read its state test it first. For a "group" body the
// new state must already be in the account, since it is read from there and not from the body.
std::function<void()> GroupDesk::receiveGroup(core::Contact& c, core::Body& b) {
  const core::GroupState* g = GroupByID(e_.acc_, b.G);
  const std::string key = GroupChat(b.G);
  core::Chat& ch = e_.rec_.chat(key);
  const std::string who = nameOf(g, c);
  const core::Author author{.From = c.ID};
  std::vector<std::function<void()>> later;
  auto join = [&](std::vector<std::function<void()>> more) {
    for (auto& f : more) later.push_back(std::move(f));
  };

  if (b.T == "text" || b.T == "photo" || b.T == "voice" || b.T == "round" || b.T == "poll") {
    core::Msg m = BodyLine(b);
    m.From = c.ID;
    if (b.T == "poll") {
      // A poll drops both flags whatever the body says.
      m.Quiet = false;
      m.Fwd = false;
      if (b.Poll) m.Poll = *b.Poll;
    }
    // The download is queued only when addIn accepted the line, so media of a refused message is
    // not fetched. Texts and polls have none.
    if (e_.recv_->addIn(key, c.ID, std::move(m)) && b.T != "text" && b.T != "poll") e_.media_->AddDownload(c, b);
  } else if (b.T == "edit") {
    ch.ApplyEdit(author, b.Ref, b.Text, UnixMillis(b.At));
  } else if (b.T == "react") {
    ch.ApplyReact(c.ID, b.Ref, b.Emo, UnixMillis(b.At));
  } else if (b.T == "vote") {
    ch.ApplyVote(c.ID, b.Ref, b.Ch.get(), UnixMillis(b.At));
  } else if (b.T == "pclose") {
    ch.ApplyClose(author, b.Ref);
  } else if (b.T == "del") {
    e_.recv_->applyDel(key, author, c.ID, b.Refs.get());
  } else if (b.T == "seen") {
    e_.seen_->Apply(key, c, b);
  } else if (b.T == "timer") {
    // Under the body's own ID: a body that arrives twice adds one line.
    ch.Add(e_.rec_.sysMsg(timerLineBy(who, b.Timer.value_or(0)), b.ID));
  } else if (b.T == "group" && g != nullptr) {
    const core::GroupState state = *g;
    auto meta = e_.acc_.GroupMeta.find(state.ID);
    // The previous state kept in the meta record is what the new one is compared with. Without it
    // there is nothing to compare, and the line says that the sender added this account.
    if (meta != e_.acc_.GroupMeta.end() && meta->second.Prev) {
      for (const i18n::Text& t : diffLines(*meta->second.Prev, state, who, false)) sysLine(key, t);
    } else {
      sysLine(key, i18n::T("sys.grp.addedYou", "who", who, "group", state.Name));
    }
    // The new state may have left this account outside the group; its chat settings are then
    // adjusted and a running call of that group is left, and no introductions are sent.
    if (core::GroupLeft(e_.acc_, state.ID)) {
      e_.chatDesk_->leftPrefs(key);
      if (e_.groupCalls_->InCallOf(state.ID)) e_.groupCalls_->LeaveLocked();
    } else {
      std::vector<core::GroupIntro> intros = core::GroupInvites(e_.acc_, &state, "", e_.clock_.Now());
      if (!intros.empty()) {
        (void)e_.rec_.saveAcc();
        // The introductions go in one body to the sender of the state alone, after the account is
        // saved; routeIntro on the other side accepts or distributes them.
        core::Body intro = core::NewBody("gintro", e_.clock_.Now());
        intro.G = state.ID;
        intro.Intros = std::move(intros);
        (void)e_.fanout_->enqueueTo(c, "", "", intro, 0);
      }
    }
  } else if (b.T == "creq" || b.T == "gintro" || b.T == "gleave") {
    join(receiveLink(c, g, b));
  } else if (b.T == "gcall" || b.T == "gkey" || b.T == "gjoin") {
    if (g != nullptr) join(e_.groupCalls_->Receive(c, *g, b));
  }
  // Both kinds can change who belongs to the group, so its call is checked against the members
  // after the branches above have done their work.
  if (b.T == "group" || b.T == "gleave") join(e_.groupCalls_->Roster(b.G));
  (void)e_.rec_.saveChat(key);
  // The key is copied and the list moved in, because the returned function runs after this call
  // has ended.
  return [this, key, later = std::move(later)] {
    for (const auto& f : later) f();
    if (e_.hooks_.OnChange) e_.hooks_.OnChange(key);
  };
}

}  // namespace zelvo::engine
