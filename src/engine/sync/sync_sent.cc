// Copies of what another own device sent, replayed into this device's
// history: texts, files, edits, deletions, reactions, votes, timers and the
// account's own group changes.
#include "engine/calls/group_call_desk.h"
#include "engine/chats/chat_desk.h"
#include "engine/chats/timer_texts.h"
#include "engine/engine.h"
#include "engine/groups/group_desk.h"
#include "engine/groups/seen_marks.h"
#include "engine/media/media_queue.h"
#include "engine/sync/own_sync.h"
#include "engine/wire/body_line.h"
#include "i18n/render.h"

namespace zelvo::engine {
namespace {

// The line of an own body sent elsewhere: as received, but own and sent.
core::Msg OwnLine(const core::Body& b) {
  core::Msg m = BodyLine(b);
  m.Mine = true;
  m.State = core::kSent;
  // The poll is copied separately because it is not among the fields BodyLine takes from a body.
  if (b.T == "poll" && b.Poll) m.Poll = *b.Poll;
  return m;
}

core::Msg TimerMsg(const core::Body& b) {
  core::Msg m;
  m.ID = b.ID;
  m.At = b.At;
  m.Mine = true;
  // A body without a timer value counts as 0.
  m.SysK = TimerLine(b.Timer.value_or(0), true);
  m.Sys = i18n::Render("ru", m.SysK);
  return m;
}

bool Files(const core::Body& b) { return b.T == "photo" || b.T == "voice" || b.T == "round"; }

// Applies a copied deletion, edit or reaction of this account's; false for
// any other kind. `deleted` gets the lines a deletion emptied, whose media
// the caller forgets.
bool OwnChange(core::Chat& ch, const core::Body& b, std::vector<std::string>& deleted) {
  // Own changes are marked by Mine for deletions and edits, and by an empty sender for reactions.
  const core::Author me{.Mine = true};
  if (b.T == "del") {
    deleted = ch.ApplyDelete(me, b.Refs.get()).Done;
  } else if (b.T == "edit") {
    ch.ApplyEdit(me, b.Ref, b.Text, UnixMillis(b.At));
  } else if (b.T == "react") {
    ch.ApplyReact("", b.Ref, b.Emo, UnixMillis(b.At));
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Returns the key of the chat it changed, or an empty string when the copy was not applied.
// OwnChange is tried first because deletions, edits and reactions work alike in the self chat and
// in contact chats.
std::string OwnSync::applySent(const core::Sync& s) {
  if (!s.G.empty()) return applyGroupSent(s);
  if (!s.Msg) return {};
  const core::Body& b = *s.Msg;
  std::optional<LocalChat> at = chatOf(s.Peer, "");
  // Skips a peer not known here, a contact known only through groups, and a chat hidden on this
  // device.
  if (!at || (at->contact && at->contact->Group) || e_.rec_.cp(at->chat).Hidden) return {};
  const std::string key = at->chat;
  // Group copies have already branched off, so a missing contact can only mean the self chat.
  const bool self = !at->contact;
  core::Chat& ch = e_.rec_.chat(key);
  std::vector<std::string> deleted;
  if (OwnChange(ch, b, deleted)) {
    e_.media_->forgetMedia(key, deleted);
  } else if (b.T == "text") {
    core::Msg m = OwnLine(b);
    if (self) {
      // A note is rebuilt from its ID, text, reply and forward alone and then passed through
      // selfMsg, so the sent state and the other fields set by OwnLine are not carried over.
      core::Msg note;
      note.ID = m.ID;
      note.Text = m.Text;
      note.Re = m.Re;
      note.Fwd = m.Fwd;
      e_.chatDesk_->selfMsg(note);
      m = std::move(note);
    }
    ch.Add(std::move(m));
  } else if (self) {
    return {};
  } else if (b.T == "timer") {
    at->contact->Timer = b.Timer.value_or(0);
    ch.Add(TimerMsg(b));
  } else if (Files(b)) {
    core::Msg m = OwnLine(b);
    // Read before the line is moved into the chat. View-once media gets its line but no download,
    // and neither does a line that Add turns down.
    const bool once = m.IsOnce();
    if (ch.Add(std::move(m)) && !once) e_.media_->AddDownload(*at->contact, b);
  } else {
    return {};
  }
  (void)e_.rec_.saveChat(key);
  return key;
}

std::string OwnSync::applyGroupSent(const core::Sync& s) {
  if (!s.Msg) return {};
  const core::GroupState* g = GroupByID(e_.acc_, s.G);
  const std::string key = GroupChat(s.G);
  if (g == nullptr || e_.rec_.cp(key).Hidden) return {};
  const core::Body& b = *s.Msg;
  core::Chat& ch = e_.rec_.chat(key);
  std::vector<std::string> deleted;
  if (OwnChange(ch, b, deleted)) {
    e_.media_->forgetMedia(key, deleted);
  } else if (b.T == "text" || b.T == "poll") {
    ch.Add(OwnLine(b));
    // The count leaves out this account itself: in a group of 5 members, 4 others can see the
    // message.
    e_.seen_->Track(key, b.ID, static_cast<int64_t>(g->Members.size()) - 1);
  } else if (b.T == "vote") {
    ch.ApplyVote("", b.Ref, b.Ch.get(), UnixMillis(b.At));
  } else if (b.T == "group") {
    // With a previous state, the lines describe the difference from it to the state held here now,
    // so the new state has to be in place before this copy is applied. Without one, the copy is
    // taken as the group's creation.
    if (s.Prev) {
      for (const i18n::Text& line : e_.groupDesk_->diffLines(*s.Prev, *g, "", true)) e_.groupDesk_->sysLine(key, line);
    } else {
      e_.groupDesk_->sysLine(key, i18n::T("sys.grp.created.me", "group", g->Name));
      if (g->Timer > 0) e_.groupDesk_->sysLine(key, DefTimerLine(g->Timer));
    }
  } else if (Files(b)) {
    core::Msg m = OwnLine(b);
    const bool once = m.IsOnce();
    // The download is queued under the account's own contact, since another own device sent the
    // file; without that contact only the line is added.
    if (ch.Add(std::move(m)) && !once && e_.acc_.Own) e_.media_->AddDownload(*e_.acc_.Own, b);
  } else if (b.T == "timer") {
    // The protocol layer keeps the state itself; only its timer changes here.
    for (auto& held : e_.acc_.Groups) {
      // The group is looked up again because g is a pointer to const and cannot be changed
      // through.
      if (held && held->ID == s.G) held->Timer = b.Timer.value_or(0);
    }
    (void)e_.rec_.saveAcc();
    ch.Add(TimerMsg(b));
  } else if (b.T == "gleave") {
    e_.chatDesk_->leftPrefs(key);
    e_.groupDesk_->sysLine(key, i18n::T("sys.grp.left.me"));
    // Leaving the group also ends the call, but only when the call under way belongs to this
    // group.
    if (e_.groupCalls_->InCallOf(s.G)) e_.groupCalls_->LeaveLocked();
  } else if (b.T == "pclose") {
    ch.ApplyClose(core::Author{.Mine = true}, b.Ref);
  } else {
    return {};
  }
  (void)e_.rec_.saveChat(key);
  return key;
}

}  // namespace zelvo::engine
