// The system lines that tell a group's members what changed between two
// versions of its state, and the line of another member's timer change.
#include "core/groups/groupacc.h"
#include "engine/chats/timer_texts.h"
#include "engine/engine.h"
#include "engine/groups/group_desk.h"

namespace zelvo::engine {
namespace {

// Words the difference between two states of a group as chat lines. The two states are compared by
// member key in both directions, then by admin flag and by group name, while changes to the local
// account are kept apart from the name lists so they get their own wording. The lines therefore
// come out in a fixed order: own return, added, removed, own removal, admin rights, rename.
// Nothing is stored here; the callers put the returned texts into the group chat.
std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

}  // namespace

// Zero seconds selects the wording for a timer switched off, which carries no time.
i18n::Text timerLineBy(const std::string& who, int64_t seconds) {
  if (seconds == 0) return i18n::T("sys.timer.off", "who", who);
  return i18n::T("sys.timer.set", "who", who).Sub("time", TimerText(seconds));
}

std::vector<i18n::Text> GroupDesk::diffLines(const core::GroupState& before, const core::GroupState& after,
                                          const std::string& who, bool mine) const {
  const Bytes me = core::myDH(e_.acc_);
  // A line by someone else names them; an own line is worded as ".me".
  auto line = [&](std::string key, std::string param = {}, std::string value = {}) {
    // With mine set, "sys.grp.added" becomes "sys.grp.added.me" and who is never read, so
    // groupOpLine can pass an empty name.
    i18n::Text t = i18n::T(mine ? key + ".me" : key);
    if (!mine) t.p["who"] = who;
    if (!param.empty()) t.p[param] = std::move(value);
    return t;
  };
  bool back = false, gone = false;
  std::vector<std::string> added, removed;
  for (const core::Member& m : after.Members) {
    if (core::FindMember(&before, m.DH) != nullptr) continue;
    if (core::SameKey(m.DH, me)) {
      back = true;
    } else {
      added.push_back(memberName(m));
    }
  }
  for (const core::Member& m : before.Members) {
    if (core::FindMember(&after, m.DH) != nullptr) continue;
    if (core::SameKey(m.DH, me)) {
      gone = true;
    } else {
      removed.push_back(memberName(m));
    }
  }
  std::vector<i18n::Text> out;
  if (back) out.push_back(line("sys.grp.readded"));
  if (!added.empty()) out.push_back(line("sys.grp.added", "names", Joined(added)));
  if (!removed.empty()) out.push_back(line("sys.grp.removed", "names", Joined(removed)));
  if (gone) out.push_back(line("sys.grp.removedYou"));
  for (const core::Member& m : after.Members) {
    const core::Member* old = core::FindMember(&before, m.DH);
    // A member missing from the old state is skipped: someone who joins already holding the admin
    // right gets the added line and no second one.
    if (old == nullptr || old->Admin == m.Admin) continue;
    const std::string base = m.Admin ? "sys.grp.admin.on" : "sys.grp.admin.off";
    if (core::SameKey(m.DH, me)) {
      out.push_back(line(base + ".you"));
    } else {
      out.push_back(line(base, "name", memberName(m)));
    }
  }
  // Other differences, such as the timer, give no line, so the result can be empty.
  if (before.Name != after.Name) out.push_back(line("sys.grp.renamed", "group", after.Name));
  return out;
}

}  // namespace zelvo::engine
