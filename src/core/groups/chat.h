// Chat history: one conversation's lines (`Msg`) in a `Chat`, and the rules
// by which the history changes: adding lines, read marks and one-time
// views, disappearing timers and their sweep, edits, deletes, reactions,
// poll votes and closing, removal and the copy for a newly linked device.
//
// Every operation is a pure function of the chat and its arguments: no
// input or output, no clock (the caller passes each time, Unix ms), no lock.
// The engine calls them under its own lock and writes a chat whole, as the
// JSON of `Chat`, under "chat-" followed by its chat key.
//
// No operation fails with an error. A refusal is a false result or an ID
// missing from a result list, and leaves the chat unchanged; message IDs are
// compared as exact strings, and a missing message is never an error.
//
// Msg and Chat are plain values: copies are deep and independent. Not safe
// for concurrent mutation. A long chat holds many thousands of lines, so the
// fields most lines leave empty (labels, photo, call, poll, media, reactions,
// votes, the system text, the author and the answered ID) are compact
// holders (base/compact.h) that read as the optional, text or record they
// hold and cost one pointer while empty (the four reaction and vote tables
// share one), and the flags and state share one word.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/compact.h"
#include "base/json.h"
#include "base/unix_time.h"
#include "core/account/body.h"
#include "core/groups/callrec.h"
#include "core/account/mediaref.h"
#include "i18n/text.h"

namespace zelvo::core {

// Delivery states of an own line.
enum MsgState : int8_t {
  kQueued = 0,   // still in the outbox (and every line of others)
  kSent = 1,     // the outbox has delivered it
  kSeen = 2,     // the peer's read mark arrived
  kPlanned = 3,  // a scheduled message not yet sent
  kFailed = 4,   // no copy reached the peer and none will: the user may send it again
};

// A line of an own message that the peer never read goes this long after
// the moment it would have disappeared had it been read at once.
inline constexpr int64_t kUnreadGraceMs = 604'800'000;

// The most reactors and voters one message keeps (taken-back entries count).
inline constexpr size_t kMaxReactors = 50;
inline constexpr size_t kMaxVoters = 50;

// A photo caption may not grow beyond this many bytes by an edit.
inline constexpr size_t kMaxCaptionBytes = 1000;

// Who performs an edit, a delete or a poll close. Never stored.
struct Author {
  bool Mine = false;  // this account (this or another of its devices)
  std::string From;   // someone else: their contact ID in a group, "" one-to-one
};

// The reactions and poll votes on one line, with the time of each
// participant's last accepted change. Reactor and voter keys are "" for this
// account and the participant's contact ID otherwise.
struct Tally {
  std::map<std::string, std::string> Reacts;          // reactor → emoji
  std::map<std::string, int64_t> ReactAt;             // reactor → last accepted change
  std::map<std::string, std::vector<int64_t>> Votes;  // voter → options, ascending
  std::map<std::string, int64_t> VoteAt;              // voter → last accepted change

  bool operator==(const Tally&) const = default;
};

// One line of a chat.
struct Msg {
  SlimText ID;       // unique within the chat
  // The small fields sit together so that they share one word.
  bool Mine = false;
  int8_t State = 0;     // MsgState of an own line; 0 for lines of others
  bool Viewed = false;  // a view-once photo or recording was viewed
  bool Fwd = false;
  bool Quiet = false;
  bool Deleted = false;  // a tombstone
  bool Closed = false;
  int64_t At = 0;    // Unix ms
  SlimText Text;     // text, photo caption, or the Russian rendering of TextK
  Boxed<i18n::Text> TextK;  // label standing in for content that is gone
  OptionalBox<PhotoRef> Photo;
  SlimText Sys;      // a system line, in Russian
  Boxed<i18n::Text> SysK;  // its translatable text
  OptionalBox<CallNote> Call;
  int64_t TTL = 0;     // disappearing timer, seconds; 0 none
  int64_t SeenAt = 0;  // others' line: opened here; own line: peer's read mark
  int64_t Expire = 0;  // when the line disappears; 0 never
  SlimText From;       // group: author's contact ID of a line of others
  SlimText Re;         // ID of the message answered
  int64_t EditAt = 0;  // time of the last applied edit
  Boxed<core::Tally> Tally;  // written and read as four members of the line
  OptionalBox<core::Poll> Poll;
  OptionalBox<MediaRef> Media;

  // Not a system line, a call line, a tombstone or a planned line.
  bool live() const;
  // The line was written by `a`.
  bool by(const Author& a) const;
  // A view-once photo or recording.
  bool IsOnce() const;
  // Carries a photo or a recording.
  bool HasFile() const;
  // Gone at `now`: viewed once, past Expire, or an own timed line the peer
  // never read, kUnreadGraceMs after it would have disappeared.
  bool expired(UnixMillis now) const;
  // The first moment at which expired holds: the lowest time for a viewed
  // view-once line, the highest for a line that never goes by time alone.
  UnixMillis ExpiresAt() const;

  // Turns the line into a tombstone: clears content, reply and forward
  // marks, edit time, reactions, poll and votes; keeps its place, times,
  // timer, state, author, quiet flag and TextK.
  void MakeTombstone();

  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{
        json::F("id", &Msg::ID),           json::F("mine", &Msg::Mine, o),      json::F("at", &Msg::At),
        json::F("text", &Msg::Text, o),    json::F("textk", &Msg::TextK, o),    json::F("photo", &Msg::Photo, o),
        json::F("sys", &Msg::Sys, o),      json::F("sysk", &Msg::SysK, o),      json::F("call", &Msg::Call, o),
        json::F("ttl", &Msg::TTL, o),      json::F("state", &Msg::State, o),    json::F("seen_at", &Msg::SeenAt, o),
        json::F("expire", &Msg::Expire, o), json::F("viewed", &Msg::Viewed, o), json::F("from", &Msg::From, o),
        json::F("re", &Msg::Re, o),        json::F("fwd", &Msg::Fwd, o),        json::F("quiet", &Msg::Quiet, o),
        json::F("edit_at", &Msg::EditAt, o), json::F("deleted", &Msg::Deleted, o),
        json::F("reacts", &Msg::Tally, &Tally::Reacts, o), json::F("react_at", &Msg::Tally, &Tally::ReactAt, o),
        json::F("poll", &Msg::Poll, o),
        json::F("votes", &Msg::Tally, &Tally::Votes, o),  json::F("vote_at", &Msg::Tally, &Tally::VoteAt, o),
        json::F("closed", &Msg::Closed, o),                json::F("media", &Msg::Media, o)};
  }
};

// What ApplyDelete did: the IDs made tombstones, and the IDs not in the chat
// (each in the order given).
struct Deletion {
  std::vector<std::string> Done;
  std::vector<std::string> Missing;
};

class Chat {
 public:
  // The lines in the order they were added; no operation sorts them.
  std::vector<Msg> Msgs;

  // The first line with that ID, or null. The pointer lives until the next
  // change of Msgs.
  Msg* Find(std::string_view id);
  const Msg* Find(std::string_view id) const;

  // Appends `m` and returns true; false, with nothing changed, when a line
  // with its ID is already there.
  bool Add(Msg m);

  // Appends `m`, whose deletion by `deleter` arrived before it (the engine
  // remembered the IDs ApplyDelete reported missing): as a tombstone when
  // the deleter is its author, else unchanged, since nobody deletes another
  // one's line. Returns as Add.
  bool AddDeleted(Msg m, const Author& deleter);

  // The user opened the chat at `now`: every unseen line of others that is
  // not a system or call line gets SeenAt = now and, with a timer, Expire =
  // now + TTL. Returns their IDs in chat order (tombstones included).
  std::vector<std::string> OpenedByMe(UnixMillis now);

  // The peer's read mark for `ids` at `at`: each own unseen line gets
  // SeenAt = at, State kSeen and, with a timer, Expire = at + TTL. Unknown
  // IDs, lines of others and lines already seen are left alone.
  void SeenByPeer(const std::vector<std::string>& ids, UnixMillis at);

  // Marks a view-once line viewed; the next Sweep removes it.
  void ViewedOnce(std::string_view id);

  // Removes every line expired at `now` and returns them in chat order; the
  // others keep their order.
  std::vector<Msg> Sweep(UnixMillis now);

  // `a` edits line `id` to `text` at `at`. Applies only to a live line of
  // that author with a non-empty Text, when `at` is later than its EditAt and,
  // for a photo caption, the new text has at most kMaxCaptionBytes. Sets
  // Text and EditAt only. The caller has validated the edit body.
  bool ApplyEdit(const Author& a, std::string_view id, std::string_view text, UnixMillis at);

  // `a` deletes `ids`: each live line of that author becomes a tombstone
  // (listed in Done), each ID not in the chat is listed in Missing, and any
  // other ID (someone else's line, a system, call, planned or deleted line)
  // in neither.
  Deletion ApplyDelete(const Author& a, const std::vector<std::string>& ids);

  // `reactor` sets its reaction on a live line at `at` (empty `emoji` takes
  // it back). Refused when its last accepted change is not earlier than
  // `at` (a time ≤ 0 always is) or when it is new and kMaxReactors already
  // reacted. The caller has checked the emoji.
  bool ApplyReact(std::string_view reactor, std::string_view id, std::string_view emoji, UnixMillis at);

  // `voter` sets its choices on an open, live poll at `at` (empty takes the
  // vote back). Refused when the choices do not fit the poll (ValidChoice),
  // when its last accepted change is not earlier than `at`, or when it is new
  // and kMaxVoters already voted. Stores the choices ascending.
  bool ApplyVote(std::string_view voter, std::string_view id, const std::vector<int64_t>& choices, UnixMillis at);

  // `a` closes its own open, live poll; every later vote is refused.
  bool ApplyClose(const Author& a, std::string_view id);

  // Removes the lines with these IDs, whatever their kind or author, and
  // returns the IDs removed in chat order.
  std::vector<std::string> Remove(const std::vector<std::string>& ids);

  // Lines of others, live and not seen.
  size_t Unread() const;

  // A new chat with copies of the lines at or after `since` for a newly
  // linked device, leaving out view-once and planned lines.
  Chat ForLink(UnixMillis since) const;

  static constexpr auto JsonFields() { return std::tuple{json::F("msgs", &Chat::Msgs)}; }
};

}  // namespace zelvo::core
