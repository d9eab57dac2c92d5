// The rules for changes that peers and own devices send about existing
// lines: edits, deletes, reactions, votes and poll closing.
#include <algorithm>

#include "core/account/body.h"
#include "core/groups/chat.h"

namespace zelvo::core {
namespace {

// Records a change by `who` at `at` in a per-line time table: refused when
// its last accepted change is not earlier (a missing entry counts as 0, so a
// time of 0 or less is always refused), or when it is new and the table is
// full. Entries stay after a reaction or vote is taken back, so they keep
// counting toward the limit and keep refusing replays.
bool stamp(SlimMap<std::string, int64_t>& times, std::string_view who, UnixMillis at, size_t limit) {
  auto it = times.find(std::string(who));
  const int64_t last = it == times.end() ? 0 : it->second;
  if (UnixMillis(last) >= at) return false;
  if (it == times.end()) {
    if (times.size() >= limit) return false;
    times.emplace(std::string(who), at.count());
  } else {
    it->second = at.count();
  }
  return true;
}

}  // namespace

bool Chat::ApplyEdit(const Author& a, std::string_view id, std::string_view text, UnixMillis at) {
  Msg* m = Find(id);
  if (!m || !m->live() || !m->by(a)) return false;
  // Captionless photos, recordings and polls have no text to edit.
  if (m->Text.empty()) return false;
  if (UnixMillis(m->EditAt) >= at) return false;
  if (m->Photo && text.size() > kMaxCaptionBytes) return false;
  m->Text.assign(text);
  m->EditAt = at.count();
  return true;
}

Deletion Chat::ApplyDelete(const Author& a, const std::vector<std::string>& ids) {
  Deletion out;
  for (const std::string& id : ids) {
    Msg* m = Find(id);
    if (!m) {
      out.Missing.push_back(id);
    } else if (m->live() && m->by(a)) {
      m->MakeTombstone();
      out.Done.push_back(id);
    }
  }
  return out;
}

bool Chat::ApplyReact(std::string_view reactor, std::string_view id, std::string_view emoji, UnixMillis at) {
  Msg* m = Find(id);
  if (!m || !m->live()) return false;
  if (!stamp(m->ReactAt, reactor, at, kMaxReactors)) return false;
  if (emoji.empty()) {
    m->Reacts.erase(std::string(reactor));
  } else {
    m->Reacts.insert_or_assign(std::string(reactor), std::string(emoji));
  }
  return true;
}

bool Chat::ApplyVote(std::string_view voter, std::string_view id, const std::vector<int64_t>& choices, UnixMillis at) {
  Msg* m = Find(id);
  if (!m || !m->Poll || m->Closed || !m->live()) return false;
  if (!ValidChoice(*m->Poll, choices)) return false;
  if (!stamp(m->VoteAt, voter, at, kMaxVoters)) return false;
  if (choices.empty()) {
    m->Votes.erase(std::string(voter));
  } else {
    std::vector<int64_t> sorted = choices;
    std::sort(sorted.begin(), sorted.end());
    m->Votes.insert_or_assign(std::string(voter), std::move(sorted));
  }
  return true;
}

bool Chat::ApplyClose(const Author& a, std::string_view id) {
  Msg* m = Find(id);
  if (!m || !m->Poll || m->Closed || !m->live() || !m->by(a)) return false;
  m->Closed = true;
  return true;
}

}  // namespace zelvo::core
