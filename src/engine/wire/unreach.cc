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
#include "engine/groups/group_desk.h"
#include "engine/wire/fanout.h"
#include "engine/wire/reachability.h"
#include "engine/wire/receiver.h"
#include "engine/wire/send_loop.h"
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

// Device 0 stands for the contact's own mailbox. With no route to another device there is nothing
// to compare, so BoxGone drops the row without leaving a mark.
std::optional<Bytes> Reachability::curBox(const core::Contact& c, core::DevID dev) const {
  if (dev.v == 0) return c.Box;
  std::optional<core::RouteTo> route = core::Route(c, dev);
  if (!route) return std::nullopt;
  return route->box;
}

// Repeated reports get the time of the first one back, so the grace is not restarted by later
// failures. The state is saved only for a new mark.
int64_t Reachability::markGone(const std::string& contact, core::DevID dev) {
  auto& marks = e_.s_.Unreach[contact];
  if (auto it = marks.find(dev); it != marks.end()) return it->second;
  const int64_t now = e_.nowMs();
  marks.emplace(dev, now);
  e_.saveState();
  return now;
}

// Gives false only while a row for the contact's own mailbox is within the grace, and then leaves
// the row as it is. Past the grace the row is parked but stays in the outbox. A row whose contact
// is unknown, whose box no longer matches or that went to a linked device is passed to done as
// failed.
bool Reachability::BoxGone(const Outgoing& r) {
  bool drop = true;
  bool changed = false;
  const std::string chat_key = r.Chat.empty() ? r.Contact : r.Chat;
  {
    std::lock_guard lock(e_.mu_);
    auto c = e_.acc_.ContactByID(r.Contact);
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
      if (e_.nowMs() - first < kUnreachGraceMs) return false;
      bool part = r.Part;
      // The pass works on copies, so the row is found again by ID and its current Part is used.
      for (Outgoing& o : e_.fanout_->out_) {
        if (o.ID != r.ID) continue;
        o.Park = true;
        part = o.Part;
      }
      (void)e_.fanout_->saveOutbox();
      tell(c->ID);
      if (!r.Msg.empty() && part) changed = Settle(chat_key, r.Msg);
    }
  }
  // The block above has released mu_ by now, which done needs because it takes that lock itself.
  if (drop) {
    e_.sender_->done(false, r, true);
    return true;
  }
  if (changed && e_.hooks_.OnChange) e_.hooks_.OnChange(chat_key);
  return true;
}

void Reachability::Reached(const std::string& contact, core::DevID dev) {
  std::lock_guard lock(e_.mu_);
  auto it = e_.s_.Unreach.find(contact);
  // The mark must be for this very device, but Back then clears the contact's marks for all
  // devices.
  if (it != e_.s_.Unreach.end() && it->second.contains(dev)) Back(contact);
}

// Takes no lock itself, so the caller must hold mu_, as Reached does.
void Reachability::Back(const std::string& contact) {
  auto it = e_.s_.Unreach.find(contact);
  if (it == e_.s_.Unreach.end()) return;
  e_.s_.Unreach.erase(it);
  e_.saveState();
  bool any = false;
  for (Outgoing& o : e_.fanout_->out_) {
    if (o.Contact == contact && o.Park) {
      o.Park = false;
      any = true;
    }
  }
  if (any) {
    if (e_.recv_->rq_) {
      e_.recv_->rq_->drop = true;
    } else {
      (void)e_.fanout_->saveOutbox();
    }
    e_.kick_.Raise();
  }
  tell(contact);
}

void Reachability::tell(const std::string& contact) {
  std::vector<std::string> keys{""};
  if (auto c = e_.acc_.ContactByID(contact)) {
    for (const auto& g : e_.acc_.Groups) {
      if (core::FindMember(g.get(), c->Peer.DH) != nullptr) keys.push_back("g" + g->ID);
    }
  }
  // BoxGone and Reached get here with mu_ held, so the keys are collected now and the hook calls
  // are left to a spawned task with its own list.
  e_.spawn([this, keys = std::move(keys)] {
    if (!e_.hooks_.OnChange) return;
    for (const std::string& key : keys) e_.hooks_.OnChange(key);
  });
}

// A contact counts as unreachable only when every target device is marked, and only from the
// latest mark: with marks at 100 and 300 the grace runs from 300, while one unmarked device gives
// 0.
int64_t Reachability::Since(const core::Contact& c) const {
  auto it = e_.s_.Unreach.find(c.ID);
  if (it == e_.s_.Unreach.end() || it->second.empty()) return 0;
  std::vector<core::DevID> devs = core::Targets(e_.acc_, c);
  if (devs.empty()) devs.push_back(core::DevID{});
  int64_t latest = 0;
  for (core::DevID d : devs) {
    auto mark = it->second.find(d);
    if (mark == it->second.end()) return 0;
    latest = std::max(latest, mark->second);
  }
  return e_.nowMs() - latest >= kUnreachGraceMs ? latest : 0;
}

bool Reachability::Long(const core::Contact& c) const {
  const int64_t since = Since(c);
  // Here 0 means "not unreachable"; without the first test it would pass for a very old mark.
  return since > 0 && e_.nowMs() - since >= kUnreachLongMs;
}

// Parked rows no longer hold a message back: it turns from queued to sent once no unparked row is
// left. Gives true only when the state changed, so BoxGone calls OnChange for real changes. Rows
// with an empty Chat are matched by Contact, the same key BoxGone builds.
bool Reachability::Settle(const std::string& chat_key, const std::string& msg) {
  const bool rows_left = std::any_of(e_.fanout_->out_.begin(), e_.fanout_->out_.end(), [&](const Outgoing& o) {
    return o.Msg == msg && !o.Park && (o.Chat == chat_key || (o.Chat.empty() && o.Contact == chat_key));
  });
  if (rows_left) return false;
  auto it = e_.chats_.find(chat_key);
  if (it == e_.chats_.end()) return false;
  core::Msg* m = it->second.Find(msg);
  if (m == nullptr || m->State != core::kQueued) return false;
  m->State = core::kSent;
  (void)e_.rec_.saveChat(chat_key);
  return true;
}

std::vector<GonePair> Reachability::Sweep() {
  std::vector<GonePair> plan;
  if (e_.s_.Unreach.empty()) return plan;
  for (auto it = e_.s_.Unreach.begin(); it != e_.s_.Unreach.end();) {
    if (e_.acc_.ContactByID(it->first)) {
      ++it;
      continue;
    }
    // Marks of contacts that no longer exist go on every device, before the test for the main one.
    // Erasing already yields the next entry, so only the kept branch advances.
    it = e_.s_.Unreach.erase(it);
    e_.saveState();
  }
  if (!e_.acc_.Primary()) return plan;
  const Bytes me = core::myDH(e_.acc_);
  const int64_t now = e_.nowMs();
  for (const auto& g : e_.acc_.Groups) {
    if (core::GroupLeft(e_.acc_, g->ID) || !core::IsAdmin(g.get(), me)) continue;
    for (const core::Member& m : g->Members) {
      if (core::SameKey(m.DH, me)) continue;
      auto c = core::byDH(e_.acc_, m.DH);
      if (!c || !Long(*c)) continue;
      const std::string hex = Hex(m.DH);
      // A pair not tried before starts at 0. The time is stored when the pair is planned, so a
      // removal that fails also waits out kUnreachRetryMs.
      int64_t& tried = tried_[g->ID + "/" + hex];
      if (now - tried < kUnreachRetryMs) continue;
      tried = now;
      plan.push_back(GonePair{g->ID, hex});
    }
  }
  return plan;
}

void Reachability::DropGone(const std::vector<GonePair>& gone) {
  for (const GonePair& p : gone) {
    if (Status s = RemoveGone(p.g, p.key); !s) Log("недоступного участника не удалить из группы: " + s.error().Message());
  }
}

Status Reachability::RemoveGone(const std::string& group, const std::string& hex_key) {
  auto change = [&](const core::GroupState& state, ByteView me) -> Result<core::GroupState> {
    // The plan may be out of date by now, so membership is checked again in the state being
    // changed.
    std::optional<Bytes> key = MemberKey(hex_key);
    if (!key || core::FindMember(&state, *key) == nullptr) return Fail(i18n::E("err.group.noMember"));
    return core::RemoveMember(&state, me, *key);
  };
  auto lines = [&](const core::GroupState& before, const core::GroupState& after) {
    std::string names;
    // The names come from comparing both states: {A, B, C} before and {A, C} after gives "B".
    for (const core::Member& m : before.Members) {
      if (core::FindMember(&after, m.DH) != nullptr) continue;
      if (!names.empty()) names += ", ";
      names += MemberName(e_.acc_, m);
    }
    return std::vector<i18n::Text>{i18n::T("sys.grp.removedGone", "names", names)};
  };
  return e_.groupDesk_->groupOpLine(group, change, lines);
}

}  // namespace zelvo::engine
