// The user's own changes to a group: adding and removing members, giving
// and taking the admin right, renaming, and leaving.
#include <mutex>
#include <optional>

#include "core/groups/groupacc.h"
#include "core/groups/grouprules.h"
#include "engine/calls/group_call_desk.h"
#include "engine/chats/chat_desk.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/groups/group_desk.h"
#include "engine/wire/fanout.h"
#include "i18n/text.h"

namespace zelvo::engine {
namespace {

// What an own group change alters in the account: the group's stored
// state, its meta record and its left mark. Taken before the change and
// put back when the account cannot be written, so that memory never holds
// a state that neither the store nor the members have; the next unrelated
// write would store it otherwise.
class GroupUndo {
 public:
  GroupUndo(const core::Account& a, const std::string& id) : id_(id) {
    if (const core::GroupState* g = GroupByID(a, id)) state_ = *g;
    if (auto m = a.GroupMeta.find(id); m != a.GroupMeta.end()) meta_ = m->second;
    if (auto l = a.Left.find(id); l != a.Left.end()) left_ = l->second;
  }

  void Restore(core::Account& a) const {
    if (core::GroupState* g = core::Group(a, id_); g != nullptr && state_) *g = *state_;
    if (meta_) {
      a.GroupMeta[id_] = *meta_;
    } else {
      a.GroupMeta.erase(id_);
    }
    if (left_) {
      a.Left[id_] = *left_;
    } else {
      a.Left.erase(id_);
    }
  }

 private:
  std::string id_;
  std::optional<core::GroupState> state_;
  std::optional<core::GroupMeta> meta_;
  std::optional<bool> left_;
};

}  // namespace

Status GroupDesk::groupOpLine(
    const std::string& group,
    const std::function<Result<core::GroupState>(const core::GroupState&, ByteView)>& change,
    const std::function<std::vector<i18n::Text>(const core::GroupState&, const core::GroupState&)>& lines) {
  const std::string key = GroupChat(group);
  GroupCallDesk::Later later;
  Status published;
  {
    std::lock_guard lock(e_.mu_);
    const core::GroupState* cur = GroupByID(e_.acc_, group);
    if (cur == nullptr) return Fail(ErrGroupNone());
    if (core::GroupLeft(e_.acc_, group)) return Fail(ErrGroupLeft());
    const core::GroupState before = *cur;
    Result<core::GroupState> edited = change(before, core::myDH(e_.acc_));
    if (!edited) return Fail(edited.error());
    // After the change, so that its own refusals come first.
    if (oldPeers(before) > 0) return Fail(ErrGroupPhone());
    const GroupUndo undo(e_.acc_, group);
    Result<core::GroupOut> out = core::UpdateGroup(e_.acc_, &*edited);
    if (!out) return Fail(out.error());
    if (Status s = e_.rec_.saveAcc(); !s) {
      undo.Restore(e_.acc_);
      return s;
    }
    const std::vector<i18n::Text> texts = lines ? lines(before, out->State) : diffLines(before, out->State, "", true);
    for (const i18n::Text& t : texts) sysLine(key, t);
    (void)e_.rec_.saveChat(key);
    published = publish(out->State, out->Extra);
    later = e_.groupCalls_->Roster(group);
    e_.chatDesk_->changedLater(key);
  }
  for (const auto& f : later) f();
  return published;
}

Status Engine::AddMembers(std::string_view group, const std::vector<std::string>& contacts) {
  auto change = [&](const core::GroupState& state, ByteView me) -> Result<core::GroupState> {
    std::vector<core::Member> members;
    for (const std::string& id : contacts) {
      std::shared_ptr<core::Contact> c = acc_.ContactByID(id);
      if (!c) return Fail(ErrContactNone());
      if (c->Group) return Fail(ErrGroupGroupOnly());
      members.push_back(core::MemberOf(*c, clock_.Now()));
    }
    return core::AddMembers(&state, me, members, ToSeconds(clock_.Now()));
  };
  return groupDesk_->groupOpLine(std::string(group), change, {});
}

Status Engine::RemoveMember(std::string_view group, std::string_view member_key) {
  auto change = [&](const core::GroupState& state, ByteView me) -> Result<core::GroupState> {
    std::optional<Bytes> key = MemberKey(member_key);
    if (!key) return Fail(ErrGroupNoMember());
    return core::RemoveMember(&state, me, *key);
  };
  return groupDesk_->groupOpLine(std::string(group), change, {});
}

Status Engine::SetMemberAdmin(std::string_view group, std::string_view member_key, bool on) {
  auto change = [&](const core::GroupState& state, ByteView me) -> Result<core::GroupState> {
    std::optional<Bytes> key = MemberKey(member_key);
    if (!key) return Fail(ErrGroupNoMember());
    return core::SetAdmin(&state, me, *key, on);
  };
  return groupDesk_->groupOpLine(std::string(group), change, {});
}

Status Engine::RenameGroup(std::string_view group, std::string_view name) {
  auto change = [&](const core::GroupState& state, ByteView me) -> Result<core::GroupState> {
    return core::Rename(&state, me, name);
  };
  return groupDesk_->groupOpLine(std::string(group), change, {});
}

Status Engine::LeaveGroup(std::string_view group) {
  const std::string id(group);
  const std::string key = GroupChat(id);
  std::lock_guard lock(mu_);
  if (const core::GroupState* g = GroupByID(acc_, id); g != nullptr && groupDesk_->oldPeers(*g) > 0) {
    return Fail(ErrGroupPhone());
  }
  const GroupUndo undo(acc_, id);
  Result<core::Leaving> left = core::LeaveGroup(acc_, id, clock_.Now());
  if (!left) return Fail(left.error());
  if (Status s = rec_.saveAcc(); !s) {
    undo.Restore(acc_);
    return s;
  }
  chatDesk_->leftPrefs(key);
  // Every member contact is told on its own; one that cannot be reached
  // does not keep the others from hearing it.
  for (const auto& c : left->to) (void)fanout_->enqueueTo(*c, "", "", left->body, 0);
  groupDesk_->ownSent(id, left->body);
  groupDesk_->sysLine(key, i18n::T("sys.grp.left.me"));
  (void)rec_.saveChat(key);
  if (groupCalls_->InCallOf(id)) groupCalls_->LeaveLocked();
  chatDesk_->changedLater(key);
  return {};
}

}  // namespace zelvo::engine
