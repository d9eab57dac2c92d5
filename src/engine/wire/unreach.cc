// Unreachable contacts: a contact's mailbox reported gone is marked per
// device, its rows are parked once the mark outlives the grace, and both go
// as soon as the contact is heard from. On the main device, members gone
// for 30 days are removed from the groups this account administers.
#include <algorithm>
#include <mutex>

#include "base/encoding.h"
#include "base/log.h"
#include "core/devices/devroute.h"
#include "core/groups/groupacc.h"
#include "core/groups/grouprules.h"
#include "engine/engine.h"
#include "i18n/err.h"

namespace zelvo::engine {
namespace {

// How a removed member is named in the chat: the pairwise contact's name,
// else the name in the group state, else "?".
std::string MemberName(const core::Account& a, const core::Member& m) {
  if (auto c = core::byDH(a, m.DH); c && !c->Group && !c->Name.empty()) return c->Name;
  return m.Name.empty() ? "?" : m.Name;
}

}  // namespace

std::optional<Bytes> Engine::curBox(const core::Contact& c, core::DevID dev) const {
  if (dev.v == 0) return c.Box;
  std::optional<core::RouteTo> route = core::Route(c, dev);
  if (!route) return std::nullopt;
  return route->box;
}

int64_t Engine::markGone(const std::string& contact, core::DevID dev) {
  auto& marks = s_.Unreach[contact];
  if (auto it = marks.find(dev); it != marks.end()) return it->second;
  const int64_t now = nowMs();
  marks.emplace(dev, now);
  saveState();
  return now;
}

bool Engine::boxGone(const Outgoing& r) {
  bool drop = true;
  bool changed = false;
  const std::string chat_key = r.Chat.empty() ? r.Contact : r.Chat;
  {
    std::lock_guard lock(mu_);
    auto c = acc_.ContactByID(r.Contact);
    int64_t first = 0;
    if (c) {
      std::optional<Bytes> box = curBox(*c, r.Dev);
      // A row sealed for a mailbox the contact has left is dropped; a device
      // row still leaves its mark.
      if (box && core::SameKey(*box, r.Box)) {
        first = markGone(c->ID, r.Dev);
        drop = r.Dev.v != 0;
      }
    }
    if (!drop) {
      if (nowMs() - first < kUnreachGraceMs) return false;
      bool part = r.Part;
      for (Outgoing& o : out_) {
        if (o.ID != r.ID) continue;
        o.Park = true;
        part = o.Part;
      }
      (void)saveOutbox();
      reachChanged(c->ID);
      if (!r.Msg.empty() && part) changed = settle(chat_key, r.Msg);
    }
  }
  if (drop) {
    done(false, r, true);
    return true;
  }
  if (changed && OnChange) OnChange(chat_key);
  return true;
}

void Engine::reached(const std::string& contact, core::DevID dev) {
  std::lock_guard lock(mu_);
  auto it = s_.Unreach.find(contact);
  if (it != s_.Unreach.end() && it->second.contains(dev)) reachBack(contact);
}

void Engine::reachBack(const std::string& contact) {
  auto it = s_.Unreach.find(contact);
  if (it == s_.Unreach.end()) return;
  s_.Unreach.erase(it);
  saveState();
  bool any = false;
  for (Outgoing& o : out_) {
    if (o.Contact == contact && o.Park) {
      o.Park = false;
      any = true;
    }
  }
  if (any) {
    if (rq_) {
      rq_->drop = true;
    } else {
      (void)saveOutbox();
    }
    Kick();
  }
  reachChanged(contact);
}

void Engine::reachChanged(const std::string& contact) {
  std::vector<std::string> keys{""};
  if (auto c = acc_.ContactByID(contact)) {
    for (const auto& g : acc_.Groups) {
      if (core::FindMember(g.get(), c->Peer.DH) != nullptr) keys.push_back("g" + g->ID);
    }
  }
  spawn([this, keys = std::move(keys)] {
    if (!OnChange) return;
    for (const std::string& key : keys) OnChange(key);
  });
}

int64_t Engine::unreachSince(const core::Contact& c) const {
  auto it = s_.Unreach.find(c.ID);
  if (it == s_.Unreach.end() || it->second.empty()) return 0;
  std::vector<core::DevID> devs = core::Targets(acc_, c);
  if (devs.empty()) devs.push_back(core::DevID{});
  int64_t latest = 0;
  for (core::DevID d : devs) {
    auto mark = it->second.find(d);
    if (mark == it->second.end()) return 0;
    latest = std::max(latest, mark->second);
  }
  return nowMs() - latest >= kUnreachGraceMs ? latest : 0;
}

bool Engine::unreachLong(const core::Contact& c) const {
  const int64_t since = unreachSince(c);
  return since > 0 && nowMs() - since >= kUnreachLongMs;
}

bool Engine::settle(const std::string& chat_key, const std::string& msg) {
  const bool rows_left = std::any_of(out_.begin(), out_.end(), [&](const Outgoing& o) {
    return o.Msg == msg && !o.Park && (o.Chat == chat_key || (o.Chat.empty() && o.Contact == chat_key));
  });
  if (rows_left) return false;
  auto it = chats_.find(chat_key);
  if (it == chats_.end()) return false;
  core::Msg* m = it->second.Find(msg);
  if (m == nullptr || m->State != core::kQueued) return false;
  m->State = core::kSent;
  (void)saveChat(chat_key);
  return true;
}

std::vector<GonePair> Engine::sweepUnreach() {
  std::vector<GonePair> plan;
  if (s_.Unreach.empty()) return plan;
  for (auto it = s_.Unreach.begin(); it != s_.Unreach.end();) {
    if (acc_.ContactByID(it->first)) {
      ++it;
      continue;
    }
    it = s_.Unreach.erase(it);
    saveState();
  }
  if (!acc_.Primary()) return plan;
  const Bytes me = core::myDH(acc_);
  const int64_t now = nowMs();
  for (const auto& g : acc_.Groups) {
    if (core::GroupLeft(acc_, g->ID) || !core::IsAdmin(g.get(), me)) continue;
    for (const core::Member& m : g->Members) {
      if (core::SameKey(m.DH, me)) continue;
      auto c = core::byDH(acc_, m.DH);
      if (!c || !unreachLong(*c)) continue;
      const std::string hex = Hex(m.DH);
      int64_t& tried = unreachTry_[g->ID + "/" + hex];
      if (now - tried < kUnreachRetryMs) continue;
      tried = now;
      plan.push_back(GonePair{g->ID, hex});
    }
  }
  return plan;
}

void Engine::dropGone(const std::vector<GonePair>& gone) {
  for (const GonePair& p : gone) {
    if (Status s = removeGone(p.g, p.key); !s) Log("недоступного участника не удалить из группы: " + s.error().Message());
  }
}

Status Engine::removeGone(const std::string& group, const std::string& hex_key) {
  auto change = [&](const core::GroupState& state, ByteView me) -> Result<core::GroupState> {
    std::optional<Bytes> key = MemberKey(hex_key);
    if (!key || core::FindMember(&state, *key) == nullptr) return Fail(i18n::E("err.group.noMember"));
    return core::RemoveMember(&state, me, *key);
  };
  auto lines = [&](const core::GroupState& before, const core::GroupState& after) {
    std::string names;
    for (const core::Member& m : before.Members) {
      if (core::FindMember(&after, m.DH) != nullptr) continue;
      if (!names.empty()) names += ", ";
      names += MemberName(acc_, m);
    }
    return std::vector<i18n::Text>{i18n::T("sys.grp.removedGone", "names", names)};
  };
  return groupOpLine(group, change, lines);
}

}  // namespace zelvo::engine
