// A body that names a group, from one of its members, applied to the group
// chat by kind.
#include "core/groups/groupacc.h"
#include "core/groups/groupintro.h"
#include "engine/wire/body_line.h"
#include "engine/engine.h"

namespace zelvo::engine {

std::function<void()> Engine::receiveGroup(core::Contact& c, core::Body& b) {
  const core::GroupState* g = GroupByID(acc_, b.G);
  const std::string key = GroupChat(b.G);
  core::Chat& ch = chat(key);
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
      m.Quiet = false;
      m.Fwd = false;
      if (b.Poll) m.Poll = *b.Poll;
    }
    if (addIn(key, c.ID, std::move(m)) && b.T != "text" && b.T != "poll") media_.AddDownload(c, b);
  } else if (b.T == "edit") {
    ch.ApplyEdit(author, b.Ref, b.Text, UnixMillis(b.At));
  } else if (b.T == "react") {
    ch.ApplyReact(c.ID, b.Ref, b.Emo, UnixMillis(b.At));
  } else if (b.T == "vote") {
    ch.ApplyVote(c.ID, b.Ref, b.Ch.get(), UnixMillis(b.At));
  } else if (b.T == "pclose") {
    ch.ApplyClose(author, b.Ref);
  } else if (b.T == "del") {
    applyDel(key, author, c.ID, b.Refs.get());
  } else if (b.T == "seen") {
    seen_.Apply(key, c, b);
  } else if (b.T == "timer") {
    // Under the body's own ID: a body that arrives twice adds one line.
    ch.Add(sysMsg(timerLineBy(who, b.Timer.value_or(0)), b.ID));
  } else if (b.T == "group" && g != nullptr) {
    const core::GroupState state = *g;
    auto meta = acc_.GroupMeta.find(state.ID);
    if (meta != acc_.GroupMeta.end() && meta->second.Prev) {
      for (const i18n::Text& t : diffLines(*meta->second.Prev, state, who, false)) sysLine(key, t);
    } else {
      sysLine(key, i18n::T("sys.grp.addedYou", "who", who, "group", state.Name));
    }
    if (core::GroupLeft(acc_, state.ID)) {
      leftPrefs(key);
      if (groupCalls_.InCallOf(state.ID)) groupCalls_.LeaveLocked();
    } else {
      std::vector<core::GroupIntro> intros = core::GroupInvites(acc_, &state, "", clock_.Now());
      if (!intros.empty()) {
        (void)saveAcc();
        core::Body intro = core::NewBody("gintro", clock_.Now());
        intro.G = state.ID;
        intro.Intros = std::move(intros);
        (void)enqueueTo(c, "", "", intro, 0);
      }
    }
  } else if (b.T == "creq" || b.T == "gintro" || b.T == "gleave") {
    join(receiveLink(c, g, b));
  } else if (b.T == "gcall" || b.T == "gkey" || b.T == "gjoin") {
    if (g != nullptr) join(groupCalls_.Receive(c, *g, b));
  }
  if (b.T == "group" || b.T == "gleave") join(groupCalls_.Roster(b.G));
  (void)saveChat(key);
  return [this, key, later = std::move(later)] {
    for (const auto& f : later) f();
    if (OnChange) OnChange(key);
  };
}

}  // namespace zelvo::engine
