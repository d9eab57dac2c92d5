// Body::Validate: the general rules in order, then the rule of the kind.
#include <algorithm>
#include <set>

#include "base/utf8.h"
#include "core/account/body.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/account/invite.h"
#include "core/names.h"
#include "core/account/sync.h"
#include "core/tables.h"

namespace zelvo::core {
namespace {

// Counted in bytes, so 8000 two-byte letters fill it. Photo captions and "creq" texts are held to
// 1000 in their own rules.
constexpr size_t kMaxText = 16000;

// Group-ness: 1 when the kind must carry G, -1 when it must not, 0 when free.
int groupness(std::string_view t) {
  // A kind in neither list gets 0, and so does an unknown one; kindOK refuses the latter at its
  // end.
  for (std::string_view k : {"group", "gintro", "gleave", "creq", "gcall", "gkey", "gjoin", "poll", "vote", "pclose"}) {
    if (t == k) return 1;
  }
  for (std::string_view k : {"hello", "box", "call", "cacc", "pqinit", "sigkey", "reset", "devices", "sync"}) {
    if (t == k) return -1;
  }
  return 0;
}

// Nothing of the chat extras: Photo, Seen, Viewed, Box, Call absent, Name
// empty, Web false.
bool noExtras(const Body& b) {
  // The lists are tested for presence, not length: an empty Seen whose key is there already counts
  // as an extra.
  return b.Name.empty() && !b.Web && !b.Photo && !b.Seen.present() && !b.Viewed.present() && !b.Box && !b.Call;
}

// The rule named X: no extras and TTL 0.
bool x(const Body& b) { return b.TTL == 0 && noExtras(b); }

// An empty list passes, so callers that need at least one ID check the count themselves.
bool idsOK(const std::vector<std::string>& ids, size_t max) {
  return ids.size() <= max && std::all_of(ids.begin(), ids.end(), [](const std::string& id) { return validID(id); });
}

// Counts characters, not bytes, and accepts an empty name.
bool nameFits(std::string_view name) { return IsValidUtf8(name) && CharCount(name) <= kMaxNameChars; }

bool photoOK(const Body& b) {
  if (!b.Photo) return false;
  const PhotoRef& p = *b.Photo;
  // A width or height of 0 passes; only negative ones are refused.
  return FileIDOK(p.File) && p.Key.size() == 32 && p.SHA.size() == 32 && BlobSizeOK(p.Size) && p.W >= 0 &&
         p.H >= 0 && b.Text.size() <= 1000;
}

bool callOK(const CallSig& c) {
  // These bounds hold for each Op. The branches below then settle which key fields may go with it.
  if (!validID(c.ID) || c.SDP.size() > 60000 || c.Reason.size() > 20) return false;
  if (c.Op == "offer") {
    // PK may travel only with an offer and PC only with an answer. Both are optional there, but
    // when present must have their exact size, so a call without them is still valid.
    return (c.Kind == "audio" || c.Kind == "video") && !c.SDP.empty() && c.EK.size() == 32 &&
           (c.PK.empty() || c.PK.size() == kCallKEMKeySize) && c.PC.empty();
  }
  if (c.Op == "answer") {
    return !c.SDP.empty() && c.EK.size() == 32 && (c.PC.empty() || c.PC.size() == kCallKEMCiphertextSize) &&
           c.PK.empty();
  }
  if (c.Op == "ring" || c.Op == "busy" || c.Op == "hangup" || c.Op == "reject") return c.PK.empty() && c.PC.empty();
  return false;
}

bool voteOK(const std::vector<int64_t>& ch) {
  // The poll is not at hand here, so the checks use the largest poll ValidPoll allows: ten
  // options, indexes 0 to 9. Whether the choices fit the actual poll is for ValidChoice. An empty
  // list passes and takes the vote back; {2, 2} fails on the second insert.
  if (ch.size() > 10) return false;
  std::set<int64_t> seen;
  return std::all_of(ch.begin(), ch.end(), [&](int64_t c) { return c >= 0 && c <= 9 && seen.insert(c).second; });
}

bool introsOK(const std::vector<GroupIntro>& intros) {
  if (intros.empty() || intros.size() > 49) return false;
  return std::all_of(intros.begin(), intros.end(), [](const GroupIntro& i) {
    // The length is tested before decoding, so an oversized invite is never parsed.
    return i.To.size() == 32 && i.Invite.size() <= 2400 && DecodeInvite(i.Invite, RelayHosts{}).has_value();
  });
}

bool gcallOK(std::string_view t, const GroupCall& g) {
  if (!validID(g.Room)) return false;
  if (t == "gcall") {
    // One struct serves three kinds, so each branch also demands that the fields of the other two
    // are empty. A "gcall" that carries a key, for example, fails.
    if (g.KID != 0 || !g.Key.empty() || g.Ver != 0 || !g.Seat.empty()) return false;
    return (g.Op == "ring" && (g.Kind == "audio" || g.Kind == "video")) || (g.Op == "end" && g.Kind.empty());
  }
  if (t == "gkey") {
    // Ver tells the two keyed kinds apart as well: above 0 for "gkey", exactly 0 for "gjoin".
    return kidOK(g.KID) && g.Key.size() == 32 && g.Ver > 0 && g.Op.empty() && g.Kind.empty() && g.Seat.empty();
  }
  // gjoin
  return kidOK(g.KID) && g.Key.empty() && g.Ver == 0 && g.Op.empty() && g.Kind.empty() &&
         (g.Seat.empty() || SeatOK(g.Seat));
}

// Call this only after generalOK has passed. Poll, Group, GCall, Devs and Sync are dereferenced
// below without a test because generalOK ties their presence to the kind. Photo, Timer, Box and
// Call have no such two-way tie, so their kinds test them here.
bool kindOK(const Body& b) {
  const std::string_view t = b.T;
  if (t == "text") return !b.Text.empty();
  if (t == "photo") return photoOK(b);
  if (t == "voice" || t == "round") return b.Text.empty() && noExtras(b) && mediaOK(t, b.Media ? &*b.Media : nullptr);
  // Uses noExtras rather than x, so that a poll may have a disappearing timer.
  if (t == "poll") return ValidPoll(b.Poll->Q, b.Poll->Opts, b.Poll->Multi) && b.Text.empty() && noExtras(b);
  if (t == "vote") return x(b) && b.Text.empty() && voteOK(b.Ch.get());
  if (t == "pclose") return x(b) && b.Text.empty();
  if (t == "react") return x(b) && b.Text.empty() && ValidEmo(b.Emo);
  if (t == "edit") return x(b) && !b.Text.empty();
  if (t == "del") return x(b) && b.Text.empty() && b.Refs.size() >= 1 && idsOK(b.Refs.get(), 100);
  if (t == "timer") return b.Timer && ValidTimer(*b.Timer);
  if (t == "seen") {
    // One of the two lists may be empty or absent, but not both.
    return b.Seen.size() + b.Viewed.size() >= 1 && idsOK(b.Seen.get(), 500) && idsOK(b.Viewed.get(), 500);
  }
  if (t == "hello") return nameFits(b.Name) && (!b.Timer || ValidTimer(*b.Timer));
  if (t == "box") return b.Box && b.Box->Addr.size() == 32;
  if (t == "call") return b.Call && callOK(*b.Call);
  if (t == "cacc") return b.Text.empty() && (!b.Timer || ValidTimer(*b.Timer));
  if (t == "creq") return b.Text.size() <= 1000;
  // The state must belong to the group the body is addressed to; otherwise a message in one group
  // could carry the state of another.
  if (t == "group") return b.Group->ID == b.G && ValidState(&*b.Group).has_value();
  if (t == "gintro") return introsOK(b.Intros.get());
  if (t == "gleave") return b.Text.empty();
  if (t == "gcall" || t == "gkey" || t == "gjoin") return gcallOK(t, *b.GCall);
  if (t == "pqinit") return b.Text.empty();
  // The general rule lets both fields be empty together; this kind must have them.
  if (t == "sigkey") return b.PQKey.size() == 1952 && b.Sig.size() == 3373 && b.Text.empty();
  if (t == "reset") {
    // Spelled out instead of calling x, since x demands an empty Name and this kind carries one.
    return nameFits(b.Name) && b.Text.empty() && !b.Timer && b.TTL == 0 && !b.Photo && !b.Seen.present() &&
           !b.Viewed.present() && !b.Box && !b.Call;
  }
  if (t == "devices") return x(b) && b.Text.empty() && wellFormed(&*b.Devs);
  if (t == "sync") return x(b) && b.Text.empty() && valid(b.Sync.get());
  return false;
}

// Works both ways: the field missing from a listed kind fails just as the field present on any
// other kind does.
bool exactlyIn(bool present, std::string_view t, std::initializer_list<std::string_view> kinds) {
  bool member = std::find(kinds.begin(), kinds.end(), t) != kinds.end();
  return present == member;
}

bool generalOK(const Body& b) {
  const std::string_view t = b.T;
  if (!validID(b.ID) || !ValidTimer(b.TTL)) return false;                                   // 1, 2
  if (!IsValidUtf8(b.Text) || b.Text.size() > kMaxText) return false;                      // 3
  if (!b.G.empty() && !validID(b.G)) return false;                                         // 4
  if (b.PQ < 0 || b.PQ > 255) return false;                                                // 5
  if (!b.Seed.empty() && b.Seed.size() != 32) return false;                                // 6
  // Other kinds may leave the seed out; this one may not.
  if (t == "pqinit" && b.Seed.empty()) return false;
  // A group kind (1) fails without G, an account-level kind (-1) fails with it, and 0 skips the
  // test.
  if (int g = groupness(t); g != 0 && (g > 0) != !b.G.empty()) return false;               // 7
  if (b.Timer && t != "timer" && t != "hello" && t != "cacc") return false;                // 8
  if (b.Lv < 0 || b.Lv > 255 || b.DV < 0) return false;                                    // 9
  if (!b.Re.empty() && (!AnswerKind(t) || !validID(b.Re))) return false;                  // 10
  if ((b.Fwd || b.Q) && !ForwardKind(t)) return false;                                     // 11
  // Ref must be there exactly when the kind refers to a message, so both a missing and a surplus
  // one fail.
  if (!b.Ref.empty() != RefKind(t) || (!b.Ref.empty() && !validID(b.Ref))) return false;   // 12
  // 13
  if (!exactlyIn(b.Refs.present(), t, {"del"}) || (!b.Emo.empty() && t != "react")) return false;
  // The Ch test goes one way only: a "vote" without the key is still valid here.
  if (!exactlyIn(b.Poll.has_value(), t, {"poll"}) || (b.Ch.present() && t != "vote")) return false;
  if (!exactlyIn(b.Media.has_value(), t, {"voice", "round"}) || !exactlyIn(b.Devs.has_value(), t, {"devices"})) {
    return false;
  }
  if (!exactlyIn(b.Sync.has_value(), t, {"sync"}) || !exactlyIn(b.Group.has_value(), t, {"group"})) return false;
  if (!exactlyIn(b.Intros.present(), t, {"gintro"}) || !exactlyIn(b.GCall.has_value(), t, {"gcall", "gkey", "gjoin"})) {
    return false;
  }
  // 14
  if (!(b.PQKey.empty() && b.Sig.empty()) && !(b.PQKey.size() == 1952 && b.Sig.size() == 3373)) return false;
  return true;
}

}  // namespace

Status Body::Validate() const {
  // The order matters: the short circuit keeps kindOK from reading optional fields that generalOK
  // has not yet found present. Both failures give the same error, so a caller cannot tell which
  // rule was broken.
  if (!generalOK(*this) || !kindOK(*this)) return Fail(ErrBody());
  return {};
}

}  // namespace zelvo::core
