/*
 * Makes message bodies, fits them to what an older peer can take, and derives the notification
 * hint, together with the poll, reaction and vote rules. Before sealing, LevelGate compares the
 * peer's level with NeedLv and turns to Stub for a replacement. Body::Validate runs ValidPoll and
 * ValidEmo too, whereas ValidChoice needs the poll being answered and so is for a caller that has
 * it. The functions share no state.
 */
#include "core/account/body.h"

#include <set>
#include <unicode/uchar.h>

#include "base/encoding.h"
#include "base/utf8.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/names.h"
#include "core/account/sync.h"

namespace zelvo::core {
namespace {

constexpr std::string_view kVoiceNotice = "Голосовое сообщение — обновите Zelvo";
constexpr std::string_view kRoundNotice = "Видеосообщение (кружок) — обновите Zelvo";

// The poll key of a text: without U+200D, trimmed.
std::string pollKey(std::string_view text) {
  // The joiners go before the trim, so a space behind one at the edge is still cut. The text must
  // be valid UTF-8, which pollText checks before it calls this.
  std::string out;
  while (!text.empty()) {
    Utf8Rune r = DecodeUtf8(text);
    if (r.code_point != 0x200D) out.append(text.substr(0, static_cast<size_t>(r.size)));
    text.remove_prefix(static_cast<size_t>(r.size));
  }
  return std::string(TrimSpace(out));
}

bool pollText(std::string_view text, size_t limit, bool lineFeeds) {
  if (TrimSpace(text).empty() || text.size() > limit || !IsValidUtf8(text)) return false;
  for (std::string_view s = text; !s.empty();) {
    Utf8Rune r = DecodeUtf8(s);
    if (InvisibleDenied(r.code_point) && !(lineFeeds && r.code_point == U'\n')) return false;
    s.remove_prefix(static_cast<size_t>(r.size));
  }
  // Text made of U+200D and spaces is not blank to TrimSpace, yet leaves an empty key.
  return !pollKey(text).empty();
}

// The 16 bytes an ID decodes to, else empty.
Bytes idBytes(std::string_view id) {
  if (!validID(id)) return {};
  return Unhex(id).value_or(Bytes{});
}

}  // namespace

Body NewBody(std::string_view kind, UnixMillis at) {
  Body b;
  b.T = std::string(kind);
  b.ID = NewID();
  b.At = at.count();
  return b;
}

int64_t NeedLv(std::string_view kind) {
  for (std::string_view k : {"del", "edit", "poll", "vote", "react", "voice", "round", "pclose"}) {
    if (kind == k) return 5;
  }
  if (kind == "sync" || kind == "devices") return 7;
  return 0;
}

Stubbed Stub(const Body& b) {
  if (b.T != "voice" && b.T != "round") return {b, false};
  Body s;
  s.T = "text";
  s.ID = b.ID;
  s.At = b.At;
  s.TTL = b.TTL;
  s.G = b.G;
  s.Re = b.Re;
  s.Fwd = b.Fwd;
  s.Q = b.Q;
  s.Text = std::string(b.T == "voice" ? kVoiceNotice : kRoundNotice);
  return {std::move(s), true};
}

Result<Body> LevelGate(const Body& b, int64_t peer_lv) {
  // The level is tested again on the result: for a peer at 4 a "voice" becomes "text", which needs
  // 0 and passes, while a "del" comes back from Stub unchanged, still needs 5 and fails.
  Body out = peer_lv < NeedLv(b.T) ? Stub(b).body : b;
  if (peer_lv < NeedLv(out.T)) return Fail(ErrPeerOld());
  return out;
}

bool ValidPoll(std::string_view question, const std::vector<std::string>& options, bool multi) {
  (void)multi;  // either way is fine
  if (!pollText(question, 300, true)) return false;
  if (options.size() < 2 || options.size() > 10) return false;
  std::set<std::string> keys;
  for (const std::string& o : options) {
    // Comparing keys makes "Yes" and " Yes " the same option, so a poll with both is refused.
    if (!pollText(o, 100, false) || !keys.insert(pollKey(o)).second) return false;
  }
  return true;
}

bool ValidEmo(std::string_view emo) {
  if (emo.empty()) return true;
  if (emo.size() > 32 || !IsValidUtf8(emo) || CharCount(emo) > 8) return false;
  bool visible = false;
  for (std::string_view s = emo; !s.empty();) {
    Utf8Rune r = DecodeUtf8(s);
    s.remove_prefix(static_cast<size_t>(r.size));
    UChar32 c = static_cast<UChar32>(r.code_point);
    uint32_t mask = U_MASK(u_charType(c));
    // A keycap such as 1 followed by U+20E3 is refused here, because its first character is a
    // digit.
    if ((mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0 || IsUnicodeSpace(r.code_point) || InvisibleDenied(r.code_point)) {
      return false;
    }
    if ((mask & (U_GC_CF_MASK | U_GC_MN_MASK | U_GC_ME_MASK)) == 0) visible = true;
  }
  return visible;
}

bool ValidChoice(const core::Poll& poll, const std::vector<int64_t>& choices) {
  if (choices.size() > poll.Opts.size() || (choices.size() > 1 && !poll.Multi)) return false;
  std::set<int64_t> seen;
  for (int64_t c : choices) {
    // The sign is tested before the cast, as -1 would turn into a huge unsigned index. With 3
    // options, 2 passes and 3 fails.
    if (c < 0 || static_cast<uint64_t>(c) >= poll.Opts.size() || !seen.insert(c).second) return false;
  }
  return true;
}

Hint HintFor(const Body& b) {
  Hint h;
  // Filled in even when Kind stays 0. The division drops the milliseconds, so 1999 gives 1.
  h.At = b.At / 1000;
  const std::string_view t = b.T;
  if (t == "text" || t == "photo" || t == "voice" || t == "round") {
    h.Kind = 1;
    h.Quiet = b.Q;
  } else if (t == "poll" || (t == "creq" && !b.Text.empty())) {
    h.Kind = 1;
  } else if (t == "call" && b.Call && (b.Call->Op == "offer" || b.Call->Op == "hangup")) {
    h.Kind = b.Call->Op == "offer" ? 2 : 3;
    h.Ref = idBytes(b.Call->ID);
  } else if (t == "gcall" && b.GCall && (b.GCall->Op == "ring" || b.GCall->Op == "end")) {
    h.Kind = b.GCall->Op == "ring" ? 2 : 3;
    h.Ref = idBytes(b.GCall->Room);
  } else if (t == "sync" && b.Sync && b.Sync->Op == "call") {
    // A synced call is hinted as ended, under the same reference form as a hangup.
    h.Kind = 3;
    h.Ref = idBytes(b.Sync->Ref);
  }
  return h;
}

}  // namespace zelvo::core
