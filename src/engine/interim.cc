/*
 * Maps group IDs to chat keys and back, finds groups in the account, and carries a group change
 * from check to saved result. In groupOpLine the caller's change function makes the new state and
 * its lines function describes the difference as system lines. That work runs under mu_, and
 * OnChange is told afterwards. lastAt takes no lock itself.
 */
#include "engine/interim.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "base/encoding.h"
#include "base/log.h"
#include "core/account/sync.h"
#include "core/errors.h"
#include "core/groups/groupacc.h"
#include "core/ids.h"
#include "crypto/hash.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "i18n/err.h"
#include "i18n/render.h"
#include "core/link/link_account.h"
#include "store/byte_stream.h"
#include "store/link_pack.h"
#include "store/record_file.h"

namespace zelvo::engine {
std::string GroupChat(std::string_view group_id) { return "g" + std::string(group_id); }

std::optional<std::string_view> GroupOf(std::string_view chat) {
  if (chat.size() != 33 || chat[0] != 'g') return std::nullopt;
  return chat.substr(1);
}

const core::GroupState* GroupByID(const core::Account& a, std::string_view id) {
  for (const auto& g : a.Groups) {
    if (g && g->ID == id) return g.get();
  }
  return nullptr;
}

// The group code's full version also refuses changes while a member runs
// an old version (err.group.phone) and publishes the new state to the
// members and the own devices.
Status Engine::groupOpLine(
    const std::string& group,
    const std::function<Result<core::GroupState>(const core::GroupState&, ByteView)>& change,
    const std::function<std::vector<i18n::Text>(const core::GroupState&, const core::GroupState&)>& lines) {
  const std::string key = "g" + group;
  {
    std::lock_guard lock(mu_);
    const core::GroupState* cur = core::Group(acc_, group);
    if (cur == nullptr) return Fail(i18n::E("err.group.none"));
    if (core::GroupLeft(acc_, group)) return Fail(i18n::E("err.group.left"));
    // A copy, because lines needs the old state after UpdateGroup has worked on the account that
    // cur points into.
    const core::GroupState before = *cur;
    Result<core::GroupState> edited = change(before, core::myDH(acc_));
    if (!edited) return Fail(edited.error());
    Result<core::GroupOut> out = core::UpdateGroup(acc_, &*edited);
    if (!out) return Fail(out.error());
    for (const i18n::Text& t : lines(before, out->State)) sysLine(key, t);
    if (Status s = saveAcc(); !s) return s;
    if (Status s = saveChat(key); !s) return s;
  }
  // Started after mu_ is released and only when both saves succeeded. The key is captured by value
  // because this function may have returned by the time it runs.
  spawn([this, key] {
    if (OnChange) OnChange(key);
  });
  return {};
}

int64_t Interim::lastAt(const Engine& e, const std::string& chat) {
  auto it = e.chats_.find(chat);
  if (it == e.chats_.end()) return 0;
  const auto& msgs = it->second.Msgs;
  // Walks back from the end to the first line that is not planned: with lines at 10, 20 and a
  // planned one at 90, the result is 20.
  for (auto m = msgs.rbegin(); m != msgs.rend(); ++m) {
    if (m->State != core::kPlanned) return m->At;
  }
  return 0;
}

}  // namespace zelvo::engine
