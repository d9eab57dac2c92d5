/*
 * Keeps one conversation's lines in memory and decides when each disappears. Opening the chat or
 * receiving a read mark stamps SeenAt and, for a timed line, Expire; ViewedOnce sets a flag.
 * ExpiresAt turns these fields into one moment, and no line leaves by time until Sweep compares
 * that moment with the time it is given. Lines are found by a linear scan on ID, and Add refuses a
 * second line with the same ID.
 */
#include "core/groups/chat.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>

namespace zelvo::core {
namespace {

// Times from peers are not bounded, so a timer added to one must not
// overflow: sums saturate (UnixMillis::Plus), and so does the timer's
// conversion to milliseconds.
int64_t ttlMs(int64_t ttl) {
  int64_t ms = 0;
  // For example, a ttl of 10^16 seconds does not fit as milliseconds and becomes the int64
  // maximum.
  if (__builtin_mul_overflow(ttl, int64_t{1000}, &ms)) {
    return ttl > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return ms;
}

}  // namespace

bool Msg::live() const { return Sys.empty() && !Call && !Deleted && State != kPlanned; }

bool Msg::by(const Author& a) const { return Mine == a.Mine && (a.Mine || From == a.From); }

bool Msg::IsOnce() const { return (Photo && Photo->Once) || (Media && Media->Once); }

bool Msg::HasFile() const { return Photo.has_value() || Media.has_value(); }

bool Msg::expired(UnixMillis now) const { return now >= ExpiresAt(); }

UnixMillis Msg::ExpiresAt() const {
  if (IsOnce() && Viewed) return UnixMillis(std::numeric_limits<int64_t>::min());
  UnixMillis at(std::numeric_limits<int64_t>::max());
  if (Expire != 0) at = UnixMillis(Expire);
  // With At = 1,000,000 and a TTL of 60, an unread own line goes at 1,000,000 + 60,000 +
  // 604,800,000 = 605,860,000 at the latest. Once SeenAt is set this bound drops out and Expire
  // decides.
  if (Mine && TTL > 0 && SeenAt == 0) at = std::min(at, UnixMillis(At).Plus(ttlMs(TTL)).Plus(kUnreadGraceMs));
  return at;
}

// Sys and Call are not cleared because the callers test live() first, which requires both to be
// empty. Expire stays, so a tombstone still goes when its timer runs out.
void Msg::MakeTombstone() {
  Text.clear();
  Photo.reset();
  Media.reset();
  Re.clear();
  Fwd = false;
  EditAt = 0;
  Tally.reset();
  Poll.reset();
  Closed = false;
  Deleted = true;
}

Msg* Chat::Find(std::string_view id) {
  for (Msg& m : Msgs) {
    if (m.ID == id) return &m;
  }
  return nullptr;
}

const Msg* Chat::Find(std::string_view id) const { return const_cast<Chat*>(this)->Find(id); }

bool Chat::Add(Msg m) {
  if (Find(m.ID)) return false;
  Msgs.push_back(std::move(m));
  return true;
}

bool Chat::AddDeleted(Msg m, const Author& deleter) {
  if (m.live() && m.by(deleter)) m.MakeTombstone();
  return Add(std::move(m));
}

std::vector<std::string> Chat::OpenedByMe(UnixMillis now) {
  std::vector<std::string> ids;
  for (Msg& m : Msgs) {
    // Skipping lines already seen keeps a second opening from restarting their timers.
    if (m.Mine || m.SeenAt != 0 || !m.Sys.empty() || m.Call) continue;
    m.SeenAt = now.count();
    if (m.TTL > 0) m.Expire = now.Plus(ttlMs(m.TTL)).count();
    ids.push_back(m.ID);
  }
  return ids;
}

void Chat::SeenByPeer(const std::vector<std::string>& ids, UnixMillis at) {
  for (const std::string& id : ids) {
    Msg* m = Find(id);
    if (!m || !m->Mine || m->SeenAt != 0) continue;
    m->SeenAt = at.count();
    m->State = kSeen;
    if (m->TTL > 0) m->Expire = at.Plus(ttlMs(m->TTL)).count();
  }
}

void Chat::ViewedOnce(std::string_view id) {
  Msg* m = Find(id);
  if (m && m->IsOnce()) m->Viewed = true;
}

std::vector<Msg> Chat::Sweep(UnixMillis now) {
  std::vector<Msg> gone;
  size_t kept = 0;
  for (size_t i = 0; i < Msgs.size(); ++i) {
    if (Msgs[i].expired(now)) {
      gone.push_back(std::move(Msgs[i]));
    } else {
      // Until something has been removed, kept equals i; the test avoids moving a line onto
      // itself, which could lose its contents.
      if (kept != i) Msgs[kept] = std::move(Msgs[i]);
      ++kept;
    }
  }
  Msgs.erase(Msgs.begin() + static_cast<std::ptrdiff_t>(kept), Msgs.end());
  return gone;
}

std::vector<std::string> Chat::Remove(const std::vector<std::string>& ids) {
  // The set holds views into ids, not into Msgs, so moving IDs out of the lines below does not
  // disturb the lookup.
  const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
  std::vector<std::string> removed;
  size_t kept = 0;
  for (size_t i = 0; i < Msgs.size(); ++i) {
    if (wanted.contains(Msgs[i].ID)) {
      removed.push_back(std::move(Msgs[i].ID));
    } else {
      if (kept != i) Msgs[kept] = std::move(Msgs[i]);
      ++kept;
    }
  }
  Msgs.erase(Msgs.begin() + static_cast<std::ptrdiff_t>(kept), Msgs.end());
  return removed;
}

size_t Chat::Unread() const {
  size_t n = 0;
  for (const Msg& m : Msgs) {
    if (!m.Mine && m.SeenAt == 0 && m.live()) ++n;
  }
  return n;
}

Chat Chat::ForLink(UnixMillis since) const {
  Chat out;
  for (const Msg& m : Msgs) {
    if (UnixMillis(m.At) >= since && !m.IsOnce() && m.State != kPlanned) out.Msgs.push_back(m);
  }
  return out;
}

}  // namespace zelvo::core
