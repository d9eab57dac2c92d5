// The home screen's reads under one hold of the lock. Each part is built as
// its own public read builds it (views.cc, groups.cc, group_requests.cc,
// self.cc); the engine's tests hold the two ways equal.
#include <mutex>

#include "core/groups/groupacc.h"
#include "engine/engine.h"

namespace zelvo::engine {

HomeParts Engine::HomeRead() {
  std::lock_guard lock(mu_);
  HomeParts out;
  out.Mark = mu_.Taken();
  for (const ContactRequest& r : reqs_) {
    if (cp(GroupChat(r.Group)).Hidden) continue;
    ContactRequest copy = r;
    if (const core::GroupState* g = GroupByID(acc_, r.Group)) copy.GName = g->Name;
    out.Requests.push_back(std::move(copy));
  }
  for (const auto& c : acc_.Contacts) {
    if (c->Group || cp(c->ID).Hidden) continue;
    out.Contacts.push_back(snap(*c));
  }
  for (const auto& g : acc_.Groups) {
    if (!g || cp(GroupChat(g->ID)).Hidden) continue;
    out.Groups.push_back(groupSnap(*g));
  }
  if (auto it = chats_.find(kSelfChat); it != chats_.end()) {
    const std::vector<core::Msg>& msgs = it->second.Msgs;
    for (auto m = msgs.rbegin(); m != msgs.rend(); ++m) {
      if (m->State == core::kPlanned) continue;
      out.Self.Last = m->At;
      break;
    }
  }
  out.Self.Draft = cp(std::string(kSelfChat)).Draft;
  out.Self.Timer = p_.SelfTimer;
  return out;
}

uint64_t Engine::StateMark() const { return mu_.Taken(); }

}  // namespace zelvo::engine
