// Previews of a chat's newest shown message, and search over the names and
// texts of the visible chats.
#include "engine/chats/search.h"

#include <algorithm>
#include <mutex>

#include "core/names.h"
#include "engine/chats/chat_desk.h"
#include "engine/chats/text_fold.h"
#include "engine/engine.h"
#include "engine/groups/group_desk.h"

namespace zelvo::engine {
namespace {

// Zero means that the message has no expiry. The limit itself counts as expired: with Expire at
// 5,000, a message is shown at 4,999 and gone at 5,000.
bool expiredAt(const core::Msg& m, int64_t now_ms) { return m.Expire != 0 && now_ms >= m.Expire; }

// A message that matched, before its hit is made: snippets are cut only
// for the hits that are kept.
struct Match {
  int64_t at;
  size_t seq;   // order found
  size_t chat;  // index into the searched chats
  // Points into the chat's history, which is sound only because Search holds the engine lock until
  // its hits are built.
  const core::Msg* msg;
  size_t pos;
};

}  // namespace

// Walks from the back, so it relies on the newest message being last. Deleted messages are not
// skipped; previewOf gives them a label.
const core::Msg* lastShown(const core::Chat& chat, int64_t now_ms) {
  for (auto m = chat.Msgs.rbegin(); m != chat.Msgs.rend(); ++m) {
    if (m->State == core::kPlanned || (m->IsOnce() && m->Viewed) || expiredAt(*m, now_ms)) continue;
    return &*m;
  }
  return nullptr;
}

// The order of the cases is what keeps content private: deleted, view-once and timed messages are
// caught before any case that copies text. A photo with a TTL of 30 thus gets the timer label and
// no caption. Calls and system lines return early, without the Mine mark.
std::optional<Preview> previewOf(const core::Msg& m) {
  Preview p;
  if (m.Call) {
    p.Call = m.Call;
    return p;
  }
  if (!m.Sys.empty() || !m.SysK->IsZero()) {
    p.Sys = m.Sys;
    p.SysK = m.SysK;
    return p;
  }
  p.Mine = m.Mine;
  if (m.Deleted) {
    p.K = "lbl.prev.deleted";
  } else if (m.IsOnce()) {
    p.K = "lbl.prev.once";
  } else if (m.TTL > 0) {
    p.K = "lbl.prev.timer";
  } else if (m.Poll) {
    p.K = "lbl.prev.poll";
    p.Text = clip(m.Poll->Q, kPreviewChars);
  } else if (m.Photo) {
    p.K = "lbl.prev.photo";
    p.Text = clip(m.Text, kPreviewChars);
  } else if (m.Media) {
    p.K = m.Media->Round() ? "lbl.prev.round" : "lbl.prev.voice";
  } else {
    p.TextK = m.TextK;
    p.Text = clip(m.Text, kPreviewChars);
  }
  if (p.K.empty() && p.Text.empty() && p.TextK.IsZero()) return std::nullopt;
  return p;
}

// Timed messages can be found until they expire, unlike in previews, where their text is hidden
// from the start. The view is valid only as long as `m` is unchanged.
std::string_view searchText(const core::Msg& m, int64_t now_ms) {
  if (!m.Sys.empty() || m.Call || m.Deleted || m.State == core::kPlanned || expiredAt(m, now_ms) || m.IsOnce()) {
    return {};
  }
  if (m.Poll) return m.Poll->Q;
  return m.Text;
}

std::optional<Preview> ChatDesk::preview(const std::string& chat, int64_t now_ms) const {
  auto it = e_.chats_.find(chat);
  if (it == e_.chats_.end()) return std::nullopt;
  const core::Msg* m = lastShown(it->second, now_ms);
  if (!m) return std::nullopt;
  std::optional<Preview> p = previewOf(*m);
  // Only an ordinary message from somebody else in a group gets a sender's name; calls, system
  // lines and own messages do not.
  if (p && !p->Call && p->Sys.empty() && p->SysK.IsZero() && !m->Mine && !m->From.empty()) {
    if (auto group = GroupOf(chat)) p->From = authorName(*group, m->From);
  }
  return p;
}

// Gives an empty name when the group or contact is unknown, when the contact's key is no longer
// among the members, or when nameOf yields only "?".
std::string ChatDesk::authorName(std::string_view group, std::string_view contact) const {
  const core::GroupState* g = GroupByID(e_.acc_, group);
  auto c = e_.acc_.ContactByID(contact);
  if (!g || !c || !core::FindMember(g, c->Peer.DH)) return {};
  std::string name = e_.groupDesk_->nameOf(g, *c);
  return name == "?" ? std::string() : name;
}

// Collects the visible chats, matches names and texts in folded form, then returns name hits first
// and message hits after them, newest first. A blank query finds nothing.
std::vector<Hit> Engine::Search(std::string_view query) {
  std::u32string q = foldRunes(core::TrimSpace(query));
  if (q.empty()) return {};
  // The limit applies after trimming and folding; a longer query is cut, not refused.
  if (q.size() > kMaxQueryChars) q.resize(kMaxQueryChars);

  std::lock_guard lock(mu_);
  const int64_t now = nowMs();
  std::vector<std::pair<std::string, std::string>> chats;  // key, name
  chats.emplace_back(std::string(kSelfChat), SavedName());
  for (const auto& c : acc_.Contacts) {
    if (!c->Group && !rec_.cp(c->ID).Hidden) chats.emplace_back(c->ID, c->Name);
  }
  for (const auto& g : acc_.Groups) {
    std::string key = GroupChat(g->ID);
    if (!rec_.cp(key).Hidden) chats.emplace_back(std::move(key), g->Name);
  }

  std::vector<Hit> names;
  std::vector<Match> matches;
  std::u32string folded;
  for (size_t i = 0; i < chats.size(); ++i) {
    const auto& [key, name] = chats[i];
    foldRunesInto(name, folded);
    if (runeIndex(folded, q) >= 0) names.push_back(Hit{.Chat = key, .Name = name, .Text = name});
    auto it = chats_.find(key);
    if (it == chats_.end()) continue;
    for (const core::Msg& m : it->second.Msgs) {
      std::string_view t = searchText(m, now);
      if (t.empty()) continue;
      foldRunesInto(t, folded);
      int64_t pos = runeIndex(folded, q);
      // matches.size() is read before the new entry goes in, so seq is 0 for the first match, 1
      // for the second and so on.
      if (pos >= 0) matches.push_back(Match{m.At, matches.size(), i, &m, static_cast<size_t>(pos)});
    }
  }

  std::stable_sort(names.begin(), names.end(), [](const Hit& a, const Hit& b) { return a.Name < b.Name; });
  // Names have first claim on the limit, so 200 matching names leave no room for messages.
  if (names.size() >= kMaxHits) {
    names.resize(kMaxHits);
    return names;
  }
  // Newest first; equal times keep the order they were found in, as a
  // stable sort would, but only the hits that are kept are ordered.
  const size_t keep = std::min(kMaxHits - names.size(), matches.size());
  auto newer = [&](const Match& a, const Match& b) {
    if (a.at != b.at) return a.at > b.at;
    return a.seq < b.seq;
  };
  // With 30 name hits and 500 matches, keep is 170, and only those 170 are put in order. No two
  // matches share a seq, so the order is fully determined.
  std::partial_sort(matches.begin(), matches.begin() + static_cast<ptrdiff_t>(keep), matches.end(), newer);
  std::vector<Hit> hits = std::move(names);
  for (size_t i = 0; i < keep; ++i) {
    const Match& m = matches[i];
    // The position was found in the folded text but is used on the unfolded characters, so folding
    // must keep one character for each original one. The same `now` makes searchText return the
    // same text as before.
    std::u32string chars = runesOf(searchText(*m.msg, now));
    hits.push_back(Hit{.Chat = chats[m.chat].first, .Name = chats[m.chat].second, .Msg = m.msg->ID,
                       .Text = snippet(chars, m.pos, q.size()), .At = m.at});
  }
  return hits;
}

}  // namespace zelvo::engine
