// Message bodies: the plaintext record one account or device sends another,
// in 28 kinds. Every body is checked with Validate before it is sealed and
// after it is opened; nothing in a body is trusted before it has passed.
// This header also holds the small shared rules about bodies: the protocol
// level a kind needs and the level gate, the notice standing in for voice
// notes and round videos, poll and reaction rules and the notification hint.
// Plain values and pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"
#include "base/unix_time.h"
#include "core/groups/callrec.h"
#include "core/devices/device.h"
#include "core/groups/gcall.h"
#include "core/groups/group.h"
#include "core/account/mediaref.h"
#include "core/account/present.h"

namespace zelvo::core {

struct Sync;  // core/sync.h

// The 28 kinds, in no particular order.
inline constexpr std::array<std::string_view, 28> kBodyKinds = {
    "text",   "photo",  "voice", "round", "poll",  "vote",  "pclose", "react",   "edit",   "del",
    "timer",  "seen",   "hello", "box",   "call",  "cacc",  "creq",   "group",   "gintro", "gleave",
    "gcall",  "gkey",   "gjoin", "pqinit", "sigkey", "reset", "devices", "sync"};

// This program's protocol level, stamped into every sealed body.
inline constexpr int64_t kProtocolLevel = 7;

struct Poll {
  std::string Q;  // the question
  std::vector<std::string> Opts;
  bool Multi = false;  // several options may be chosen

  bool operator==(const Poll&) const = default;
  static constexpr auto JsonFields() {
    return std::tuple{json::F("q", &Poll::Q), json::F("opts", &Poll::Opts, json::kNullWhenEmpty),
                      json::F("multi", &Poll::Multi, json::kOmitEmpty)};
  }
};

// A new mailbox address (made by BoxAddr), 32 bytes.
struct BoxRef {
  Bytes Addr;

  bool operator==(const BoxRef&) const = default;
  static constexpr auto JsonFields() { return std::tuple{json::F("addr", &BoxRef::Addr)}; }
};

// Fields in wire order. Absent means: the key is not in the object (or is
// null); an empty list is present when its key is there.
struct Body {
  std::string T;   // the kind
  std::string ID;  // 32 hex digits; the message ID of chat kinds
  int64_t At = 0;  // sender's time, Unix ms
  int64_t TTL = 0;  // disappearing timer of this message, seconds
  std::string Text;
  std::string Name;  // sender's display name ("hello", "reset")
  bool Web = false;  // the sender runs the browser build ("hello")
  std::optional<PhotoRef> Photo;
  std::optional<int64_t> Timer;  // chat timer ("timer"; offered by "hello", "cacc")
  Listed<std::string> Seen;
  Listed<std::string> Viewed;
  std::optional<BoxRef> Box;
  std::optional<CallSig> Call;
  std::string G;  // group ID; present exactly for group traffic
  std::optional<GroupState> Group;
  Listed<GroupIntro> Intros;
  std::optional<GroupCall> GCall;
  int64_t PQ = 0;  // sender's post-quantum capability, 0..255
  Bytes Seed;      // post-quantum start seed, 32 bytes
  Bytes PQKey;     // sender's ML-DSA-65 public key, 1,952 bytes
  Bytes Sig;       // hybrid signature going with PQKey, 3,373 bytes
  bool PQAck = false;
  int64_t Lv = 0;  // sender's protocol level, 0..255
  std::string Re;  // ID of the message answered
  bool Fwd = false;
  bool Q = false;   // quiet: no notification
  std::string Ref;  // ID a "react", "edit", "vote" or "pclose" refers to
  Listed<std::string> Refs;  // IDs deleted ("del")
  std::string Emo;           // the reaction; empty takes it back
  std::optional<core::Poll> Poll;
  Listed<int64_t> Ch;  // chosen options ("vote"); empty takes the vote back
  std::optional<MediaRef> Media;
  std::optional<DeviceList> Devs;
  int64_t DV = 0;  // version of the receiver's device list the sender holds
  Indirect<core::Sync> Sync;

  // Nothing, or err.core.body for a body that breaks any rule, general or
  // of its kind; a kind that is not one of the 28 fails.
  Status Validate() const;

  static constexpr auto JsonFields() {
    constexpr unsigned o = json::kOmitEmpty;
    return std::tuple{
        json::F("t", &Body::T),           json::F("id", &Body::ID),           json::F("at", &Body::At),
        json::F("ttl", &Body::TTL, o),    json::F("text", &Body::Text, o),    json::F("name", &Body::Name, o),
        json::F("web", &Body::Web, o),    json::F("photo", &Body::Photo, o),  json::F("timer", &Body::Timer, o),
        json::F("seen", &Body::Seen, o),  json::F("viewed", &Body::Viewed, o), json::F("box", &Body::Box, o),
        json::F("call", &Body::Call, o),  json::F("g", &Body::G, o),          json::F("group", &Body::Group, o),
        json::F("intros", &Body::Intros, o), json::F("gcall", &Body::GCall, o), json::F("pq", &Body::PQ, o),
        json::F("seed", &Body::Seed, o),  json::F("pqkey", &Body::PQKey, o),  json::F("sig", &Body::Sig, o),
        json::F("pqa", &Body::PQAck, o),  json::F("lv", &Body::Lv, o),        json::F("re", &Body::Re, o),
        json::F("fwd", &Body::Fwd, o),    json::F("q", &Body::Q, o),          json::F("ref", &Body::Ref, o),
        json::F("refs", &Body::Refs, o),  json::F("emo", &Body::Emo, o),      json::F("poll", &Body::Poll, o),
        json::F("ch", &Body::Ch, o),      json::F("media", &Body::Media, o),  json::F("devs", &Body::Devs, o),
        json::F("dv", &Body::DV, o),      json::F("sync", &Body::Sync, o)};
  }
};

// A body of `kind` with a fresh ID (NewID), made at `at_ms` (Unix ms);
// every other field empty.
Body NewBody(std::string_view kind, UnixMillis at);

// The lowest peer protocol level that may receive `kind`: 5 for "del",
// "edit", "poll", "vote", "react", "voice", "round" and "pclose"; 7 for
// "sync" and "devices"; 0 for every other kind.
int64_t NeedLv(std::string_view kind);

// A "voice" or "round" body as the "text" notice that stands in for it for
// peers that cannot take it: ID, At, TTL, G, Re, Fwd and Q are kept, nothing
// else; replaced is true. Any other body comes back unchanged.
struct Stubbed {
  Body body;
  bool replaced = false;
};
Stubbed Stub(const Body& b);

// The level gate of sealing for a peer at `peer_lv`: below NeedLv of the
// kind, a voice note or round video becomes its Stub notice and any other
// kind is err.core.peerOld.
Result<Body> LevelGate(const Body& b, int64_t peer_lv);

// The poll rules: the question 1..300 bytes (line feeds allowed), 2 to 10
// options of 1..100 bytes without line feeds, no InvisibleDenied character,
// and no two options with the same poll key.
bool ValidPoll(std::string_view question, const std::vector<std::string>& options, bool multi);

// A reaction: empty (taken back), or at most 32 bytes and 8 characters of
// valid UTF-8 with no letter, number, white space or InvisibleDenied
// character, and not made only of format characters and marks.
bool ValidEmo(std::string_view emo);

// A vote fits the poll: no more choices than options, more than one only
// when the poll allows several, every choice an option's index, none twice.
bool ValidChoice(const core::Poll& poll, const std::vector<int64_t>& choices);

// The notification hint of an envelope.
struct Hint {
  int Kind = 0;  // 0 none, 1 message, 2 incoming call, 3 call ended
  Bytes Ref;     // the 16 bytes of the call ID or room, else empty
  int64_t At = 0;  // the body's time in whole seconds
  bool Quiet = false;

  bool operator==(const Hint&) const = default;
};
Hint HintFor(const Body& b);

}  // namespace zelvo::core
