// The group views for the pages and the calls hub, and the small shared
// helpers of the group code: member names, system lines, old peers.
#include <mutex>

#include "base/encoding.h"
#include "core/groups/groupacc.h"
#include "core/ids.h"
#include "engine/calls/group_call_desk.h"
#include "engine/chats/chat_desk.h"
#include "engine/engine.h"
#include "engine/groups/group_desk.h"
#include "engine/wire/reachability.h"
#include "i18n/render.h"

namespace zelvo::engine {

std::vector<engine::Group> Engine::Groups() {
  std::lock_guard lock(mu_);
  return groupDesk_->groupsHeld();
}

// Expects mu_ held. Hidden groups are skipped, but groups the account has left are listed, with
// Left set.
std::vector<engine::Group> GroupDesk::groupsHeld() {
  std::vector<engine::Group> out;
  for (const auto& g : e_.acc_.Groups) {
    if (!g || e_.rec_.cp(GroupChat(g->ID)).Hidden) continue;
    out.push_back(e_.groupDesk_->groupSnap(*g));
  }
  return out;
}

// Unlike Groups, this also returns a hidden group. The bool is false when the ID is unknown.
std::pair<engine::Group, bool> Engine::Group(std::string_view id) {
  std::lock_guard lock(mu_);
  const core::GroupState* g = GroupByID(acc_, id);
  if (g == nullptr) return {engine::Group{}, false};
  return {groupDesk_->groupSnap(*g), true};
}

bool Engine::GroupHasWeb(std::string_view id) {
  // Group takes mu_ and hands back a copy, so the loop works on its own snapshot with no lock
  // held. Own rows and members without a contact keep Web false.
  auto [view, found] = Group(id);
  if (!found) return false;
  for (const Member& m : view.Members) {
    if (m.Web) return true;
  }
  return false;
}

std::string GroupDesk::memberName(const core::Member& m) const {
  // A group-only contact's name is passed over in favour of the name in the group state; only a
  // full contact's own name comes first.
  if (std::shared_ptr<core::Contact> c = core::byDH(e_.acc_, m.DH); c && !c->Group && !c->Name.empty()) return c->Name;
  if (!m.Name.empty()) return m.Name;
  return "?";
}

// Someone no longer in the group is named by the contact itself, and "?" stands in for an empty
// name.
std::string GroupDesk::nameOf(const core::GroupState* g, const core::Contact& c) const {
  if (const core::Member* m = core::FindMember(g, c.Peer.DH)) return memberName(*m);
  return c.Name.empty() ? "?" : c.Name;
}

// Keeps both the text key and its Russian rendering. The line is added in memory only, so callers
// save the chat themselves, as AskContact does.
void GroupDesk::sysLine(const std::string& chat_key, const i18n::Text& text) {
  core::Msg m;
  m.ID = core::NewID();
  m.At = e_.nowMs();
  m.SysK = text;
  m.Sys = i18n::Render("ru", text);
  e_.rec_.chat(chat_key).Add(std::move(m));
}

std::string GroupChat(std::string_view group_id) { return "g" + std::string(group_id); }

// The result is a view into chat, so it must not outlive that string. 33 is the "g" plus an ID of
// 32 characters.
std::optional<std::string_view> GroupOf(std::string_view chat) {
  if (chat.size() != 33 || chat[0] != 'g') return std::nullopt;
  return chat.substr(1);
}

// The pointer leads into the account's own state, so use it only under the engine lock and copy
// what must last.
const core::GroupState* GroupByID(const core::Account& a, std::string_view id) {
  for (const auto& g : a.Groups) {
    if (g && g->ID == id) return g.get();
  }
  return nullptr;
}

std::optional<Bytes> MemberKey(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  // The length check alone lets 64 characters that are not hex through; Unhex turns those away.
  Result<Bytes> key = Unhex(hex);
  if (!key) return std::nullopt;
  return *key;
}

// Counts member contacts without Devs; a primary device reports 0 without looking.
int64_t GroupDesk::oldPeers(const core::GroupState& g) const {
  if (e_.acc_.Primary()) return 0;
  int64_t n = 0;
  for (const auto& c : core::GroupPeers(e_.acc_, g).contacts) {
    if (!c->Devs) ++n;
  }
  return n;
}

engine::Group GroupDesk::groupSnap(const core::GroupState& g) const {
  const Bytes me = core::myDH(e_.acc_);
  engine::Group v;
  v.ID = g.ID;
  v.Name = g.Name;
  v.Chat = GroupChat(g.ID);
  v.Timer = g.Timer;
  v.Left = core::GroupLeft(e_.acc_, g.ID);
  if (!v.Left) {
    // Looked up only while in the group, so Admin stays false after leaving even if the state
    // still lists this account as an admin.
    const core::Member* mine = core::FindMember(&g, me);
    v.Admin = mine != nullptr && mine->Admin;
  }
  v.Last = e_.chatDesk_->lastAt(v.Chat);
  const ChatPrefs prefs = e_.rec_.cp(v.Chat);
  v.Hidden = prefs.Hidden;
  v.Draft = prefs.Draft;
  for (const core::Member& m : g.Members) {
    Member row;
    row.Key = Hex(m.DH);
    row.Admin = m.Admin;
    row.Me = core::SameKey(m.DH, me);
    // The own row takes the account's name and skips the contact lookup, so Contact stays empty
    // and the flags false.
    if (row.Me) {
      row.Name = e_.acc_.Name;
    } else {
      row.Name = memberName(m);
      if (std::shared_ptr<core::Contact> c = core::byDH(e_.acc_, m.DH)) {
        row.Contact = c->ID;
        row.Trust = c->Trust;
        row.GroupOnly = c->Group;
        row.Asked = c->Asked;
        row.Web = c->Web;
        row.Unreach = e_.reach_->Since(*c);
      }
    }
    v.Members.push_back(std::move(row));
  }
  // A known call is shown only while the account is still in the group.
  if (const activeCall* call = e_.groupCalls_->Known(g.ID); !v.Left && call != nullptr) {
    v.Call = GroupCallInfo{call->Room, call->Kind};
  }
  v.OldPeers = oldPeers(g);
  return v;
}

}  // namespace zelvo::engine
