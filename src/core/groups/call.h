// One one-to-one voice or video call: its phases, time limits and end
// reasons, the rule for two offers that cross, the note that records its
// outcome, and its media keys (callkeys.h) from the call's ephemeral keys.
//
// The calls hub of a running engine owns one `Calls` and drives the current
// call from the user's actions, received signals and a one-second tick,
// under its own lock; nothing here locks, reads a clock (every time is an
// argument, Unix ms) or does input or output. A call state is held only in
// memory, never stored or sent. Not safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/unix_time.h"
#include "core/groups/callkeys.h"
#include "core/groups/callrec.h"
#include "core/mlkeminc/decaps_key.h"
#include "crypto/x25519.h"

namespace zelvo::core {

enum CallPhase : int {
  kCallOutgoing = 0,  // outgoing, not yet answered
  kCallRinging = 1,   // incoming, ringing, not yet answered
  kCallAnswered = 2,
  kCallEnded = 3,  // final
};

// How long a call may stay unanswered (strictly more ends it as "missed").
inline constexpr int64_t kRingLimitMs = 45'000;         // incoming; outgoing from the offer's sending
inline constexpr int64_t kUnsentOfferLimitMs = 120'000;  // outgoing whose offer was never sent
// An incoming offer older than this never counts as crossing the own one.
inline constexpr std::chrono::milliseconds kCrossWindow{5'000};

class CallState {
 public:
  std::string ID;
  std::string Contact;  // the peer's contact ID
  std::string Kind;     // "audio" or "video"
  bool Out = false;
  CallPhase Phase = kCallRinging;
  bool Ringing = false;  // the peer reported that it rings there (outgoing)
  std::string Reason;    // why it ended; empty before the end
  int64_t Created = 0;
  int64_t Sent = 0;      // outgoing: the offer's first sending; 0 before
  int64_t Answered = 0;  // 0 if never
  int64_t Ended = 0;     // 0 before the end
  // The call's own ephemeral key; dropped at the end.
  std::optional<crypto::X25519PrivateKey> EK;
  // Outgoing only: the caller's KEM key for this call; dropped at the end.
  std::optional<mlkeminc::DecapsKey> PQ;
  // Incoming only: the ciphertext the callee made, sent in the answer.
  Bytes PC;
  int V = 0;  // key version in use: 0 before the keys, then 1 or 2

  // The user answers: a ringing incoming call becomes answered at `now`;
  // any other phase is left alone.
  void Accept(UnixMillis now);

  // A signal from the peer. "answer" answers an own outgoing call not yet
  // answered; "ring" sets Ringing; "hangup" ends the call with `reason`, or
  // "hangup" when that is empty; "reject" and "busy" end it with their name.
  // Other ops, and every signal to an ended call, are ignored.
  void OnSig(std::string_view op, std::string_view reason, UnixMillis now);

  // Ends the call with `reason` unless it has ended already (the first
  // reason and time stay).
  void End(std::string_view reason, UnixMillis now);

  // Records the first sending of an outgoing call's offer.
  void OfferSent(UnixMillis now);

  // Ends an unanswered call whose time is up (kRingLimitMs from Created for
  // an incoming call or from Sent for a sent offer, kUnsentOfferLimitMs from
  // Created for an offer not yet sent) with reason "missed" and returns true;
  // otherwise false and nothing changes.
  bool Tick(UnixMillis now);

  // The outcome of an ended call, absent before the end: an answered call
  // gives its kind, talk time in whole seconds and direction; one never
  // answered gives Missed and Why ("busy", "reject", "cancel" for an own
  // call hung up, else empty).
  std::optional<CallNote> Note() const;

  // The time the call log counts the call from: Created for an incoming
  // call, Sent (else Created) for an outgoing one.
  UnixMillis Start() const;

  // The caller's 1,184-byte encapsulation key, empty without a KEM key.
  Bytes OfferPK() const;

  // The callee's keys from the caller's ephemeral key `ek` and encapsulation
  // key `pk`. With `pk`: encapsulates to it, sets PC and V = 2 (a malformed
  // key is the primitive's error). Without: err.core.callV1 when
  // `need_v2`, else V = 1 and version-1 keys. A failed version-2 derivation
  // changes neither V nor PC. An ended call gives "err.gcall.ended".
  Result<CallKeyPair> CalleeKeys(ByteView ek, ByteView pk, bool need_v2);

  // The caller's keys from the callee's ephemeral key `ek` and ciphertext
  // `pc`. With `pc`: "err.core.noCallOTK" for a state without a KEM key,
  // the primitive's error for a ciphertext of the wrong size, else V = 2.
  // Without: err.core.callV1 when `need_v2`, else V = 1 and version-1 keys.
  // An ended call gives "err.gcall.ended".
  Result<CallKeyPair> CallerKeys(ByteView ek, ByteView pc, bool need_v2);

 private:
  void end(std::string_view reason, UnixMillis now);
};

// A new call made at `now`: a fresh ephemeral key; phase kCallRinging, or
// for an outgoing call kCallOutgoing with a fresh ML-KEM-768 key. Stops the
// process only when the random source fails.
CallState NewCallState(std::string id, std::string contact, std::string kind, bool out, UnixMillis now);

// Two offers met: whether they crossed, and then whether the incoming one
// wins (both sides apply the same rule, so exactly one call survives).
struct Crossing {
  bool IncomingWins = false;
  bool Crossed = false;
};

// The holder of the current call.
class Calls {
 public:
  std::optional<CallState> Cur;  // absent before the first call

  // A current call exists and has not ended.
  bool Busy() const;

  // Starts an outgoing call with a new call ID; err.core.busy, with nothing
  // changed, while another call is live. The pointer lives until Cur is
  // replaced.
  Result<CallState*> Outgoing(std::string contact, std::string kind, UnixMillis now);

  // A received offer becomes the current, ringing call; null while another
  // call is live (busy), with the current call untouched.
  CallState* Incoming(std::string id, std::string contact, std::string kind, UnixMillis now);

  // Whether an incoming offer crossed the own one: the current call is an
  // unanswered outgoing call to the same contact with another call ID, and
  // the offer is at most kCrossWindow old. The incoming offer wins when the
  // own offer was not sent yet, else when its call ID sorts before the own
  // one byte by byte.
  Crossing Crossed(std::string_view id, std::string_view contact, std::chrono::milliseconds age) const;
};

}  // namespace zelvo::core
