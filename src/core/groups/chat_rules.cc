// The rules for changes that peers and own devices send about existing
// lines: edits, deletes, reactions, votes and poll closing.
#include <algorithm>

#include "core/account/body.h"
#include "core/groups/chat.h"

namespace zelvo::core {
namespace {

// Whether a per-line time table accepts a change by `who` at `at`: not when
// its last accepted change is not earlier (a missing entry counts as 0, so a
// time of 0 or less is always refused), nor when it is new and the table is
// full. Entries stay after a reaction or vote is taken back, so they keep
// counting toward the limit and keep refusing replays.
bool accepts(const std::map<std::string, int64_t>& times, const std::string& who, UnixMillis at, size_t limit) {
  auto it = times.find(who);
  if (it == times.end()) return times.size() < limit && at > UnixMillis(0);
  return UnixMillis(it->second) < at;
}

}  // namespace

bool Chat::ApplyEdit(const Author& a, std::string_view id, std::string_view text, UnixMillis at) {
  Msg* m = Find(id);
  if (!m || !m->live() || !m->by(a)) return false;
  // Captionless photos, recordings and polls have no text to edit.
  if (m->Text.empty()) return false;
  if (UnixMillis(m->EditAt) >= at) return false;
  if (m->Photo && text.size() > kMaxCaptionBytes) return false;
  m->Text = text;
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
  const std::string who(reactor);
  if (!accepts(m->Tally->ReactAt, who, at, kMaxReactors)) return false;
  Tally& t = m->Tally.edit();
  t.ReactAt[who] = at.count();
  if (emoji.empty()) {
    t.Reacts.erase(who);
  } else {
    t.Reacts.insert_or_assign(who, std::string(emoji));
  }
  return true;
}

bool Chat::ApplyVote(std::string_view voter, std::string_view id, const std::vector<int64_t>& choices, UnixMillis at) {
  Msg* m = Find(id);
  if (!m || !m->Poll || m->Closed || !m->live()) return false;
  if (!ValidChoice(*m->Poll, choices)) return false;
  const std::string who(voter);
  if (!accepts(m->Tally->VoteAt, who, at, kMaxVoters)) return false;
  Tally& t = m->Tally.edit();
  t.VoteAt[who] = at.count();
  if (choices.empty()) {
    t.Votes.erase(who);
  } else {
    std::vector<int64_t> sorted = choices;
    std::sort(sorted.begin(), sorted.end());
    t.Votes.insert_or_assign(who, std::move(sorted));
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
