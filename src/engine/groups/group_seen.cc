// Seen marks in groups: an own group line counts as seen (its view-once
// file as viewed) once as many members reported it as it was sent to; an
// opened group chat starts the timers of its lines and tells their senders.
#include <algorithm>

#include "core/groups/groupacc.h"
#include "engine/engine.h"
#include "engine/groups/group_desk.h"
#include "engine/groups/seen_marks.h"
#include "engine/sync/own_sync.h"
#include "engine/wire/fanout.h"

namespace zelvo::engine {
namespace {

void AddOnce(std::vector<std::string>& ids, const std::string& id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

}  // namespace

void SeenMarks::Load() {
  if (Result<bool> got = e_.st_->Get("gseen", gseen_); !got) gseen_.clear();
}

void SeenMarks::Track(const std::string& chat_key, const std::string& msg, int64_t members) {
  gseen_[chat_key][msg] = SeenBy{.Need = members};
  save();
}

void SeenMarks::save() {
  for (auto it = gseen_.begin(); it != gseen_.end();) {
    auto ch = e_.chats_.find(it->first);
    std::erase_if(it->second, [&](const auto& entry) {
      return ch == e_.chats_.end() || ch->second.Find(entry.first) == nullptr;
    });
    it = it->second.empty() ? gseen_.erase(it) : std::next(it);
  }
  (void)e_.st_->Put("gseen", gseen_);
}

void SeenMarks::Apply(const std::string& chat_key, const core::Contact& c, const core::Body& b) {
  core::Chat& ch = e_.rec_.chat(chat_key);
  std::map<std::string, SeenBy>* marks = nullptr;
  if (auto it = gseen_.find(chat_key); it != gseen_.end()) marks = &it->second;
  auto entry = [&](const std::string& id) -> SeenBy* {
    if (marks == nullptr) return nullptr;
    auto it = marks->find(id);
    return it == marks->end() ? nullptr : &it->second;
  };
  const int64_t now = e_.nowMs();
  for (const std::string& id : b.Seen.get()) {
    core::Msg* m = ch.Find(id);
    if (m == nullptr || !m->Mine) continue;
    SeenBy* by = entry(id);
    if (by != nullptr) AddOnce(by->Seen, c.ID);
    if (m->SeenAt == 0) {
      // The first member to see a line starts its timer for everybody.
      m->SeenAt = now;
      if (m->TTL > 0) m->Expire = now + m->TTL * 1000;
    }
    if (by == nullptr || static_cast<int64_t>(by->Seen.size()) >= by->Need) m->State = core::kSeen;
  }
  for (const std::string& id : b.Viewed.get()) {
    // Only this account's own lines: a member reports having viewed what
    // was sent to it, never another member's file.
    core::Msg* m = ch.Find(id);
    if (m == nullptr || !m->Mine) continue;
    SeenBy* by = entry(id);
    if (by != nullptr) AddOnce(by->Viewed, c.ID);
    if ((by == nullptr || static_cast<int64_t>(by->Viewed.size()) >= by->Need) && m->IsOnce()) m->Viewed = true;
  }
  save();
}

bool GroupDesk::markGroupOpened(std::string_view group) {
  const std::string key = GroupChat(group);
  core::Chat& ch = e_.rec_.chat(key);
  const std::vector<std::string> opened = ch.OpenedByMe(e_.clock_.Now());
  if (opened.empty()) return false;
  (void)e_.rec_.saveChat(key);
  core::Sync read;
  read.Op = "read";
  read.Ref = opened.back();
  (void)e_.sync_->syncChat(key, std::move(read));
  const core::GroupState* g = GroupByID(e_.acc_, group);
  if (g == nullptr || core::GroupLeft(e_.acc_, group)) return true;
  // Senders in the order they first occur, each with its lines in chat order.
  std::vector<std::pair<std::string, std::vector<std::string>>> by_sender;
  for (const std::string& id : opened) {
    const core::Msg* m = ch.Find(id);
    if (m == nullptr || m->From.empty() || (m->TTL == 0 && !e_.acc_.ReadReceipts)) continue;
    auto it = std::find_if(by_sender.begin(), by_sender.end(), [&](const auto& s) { return s.first == m->From; });
    if (it == by_sender.end()) {
      by_sender.emplace_back(m->From, std::vector<std::string>{});
      it = std::prev(by_sender.end());
    }
    it->second.push_back(id);
  }
  for (auto& [from, ids] : by_sender) {
    std::shared_ptr<core::Contact> c = e_.acc_.ContactByID(from);
    if (!c || core::FindMember(g, c->Peer.DH) == nullptr) continue;
    core::Body seen = core::NewBody("seen", e_.clock_.Now());
    seen.G = g->ID;
    seen.Seen = std::move(ids);
    (void)e_.fanout_->enqueueTo(*c, "", "", seen, 0);
  }
  return true;
}

}  // namespace zelvo::engine
