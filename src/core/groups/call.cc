/*
 * Runs the life of a single call as a small state machine and holds the current one. Outgoing and
 * Incoming create a state only when no live call exists; Accept, OnSig, End and Tick then move it
 * towards kCallEnded, after which Note can tell the outcome. Crossed only gives a verdict and
 * leaves Cur alone, so the own call has to be ended before Incoming will accept the winning offer.
 */
#include "core/groups/call.h"

#include <utility>

#include "base/fatal.h"
#include "base/secret.h"
#include "core/errors.h"
#include "core/ids.h"
#include "crypto/random.h"

namespace zelvo::core {

CallState NewCallState(std::string id, std::string contact, std::string kind, bool out, UnixMillis now) {
  CallState s;
  s.ID = std::move(id);
  s.Contact = std::move(contact);
  s.Kind = std::move(kind);
  s.Out = out;
  s.EK = crypto::NewX25519();
  s.Phase = kCallRinging;
  s.Created = now.count();
  if (out) {
    s.Phase = kCallOutgoing;
    Secret seed(mlkeminc::kSeedBytes);
    crypto::Rand(seed.span());
    Result<mlkeminc::DecapsKey> pq = mlkeminc::NewDecapsKey(seed);
    // Wiped before the result is examined, so the seed is also cleared when Fatal follows.
    seed.Wipe();
    if (!pq) Fatal("mlkeminc: " + pq.error().Message());
    s.PQ = std::move(*pq);
  }
  return s;
}

// OnSig, End and Tick check the phase before coming here, so the first reason and time stay; the
// private keys go with the call.
void CallState::end(std::string_view reason, UnixMillis now) {
  Phase = kCallEnded;
  Reason = reason;
  Ended = now.count();
  EK.reset();
  PQ.reset();
  PC.clear();
}

void CallState::Accept(UnixMillis now) {
  if (Phase != kCallRinging) return;
  Phase = kCallAnswered;
  Answered = now.count();
}

void CallState::OnSig(std::string_view op, std::string_view reason, UnixMillis now) {
  if (Phase == kCallEnded) return;
  if (op == "answer") {
    // A repeated answer must not move Answered, from which the talk time is counted.
    if (Phase == kCallOutgoing) {
      Phase = kCallAnswered;
      Answered = now.count();
    }
  } else if (op == "ring") {
    Ringing = true;
  } else if (op == "hangup") {
    end(reason.empty() ? "hangup" : reason, now);
  } else if (op == "reject" || op == "busy") {
    end(op, now);
  }
}

void CallState::End(std::string_view reason, UnixMillis now) {
  if (Phase != kCallEnded) end(reason, now);
}

void CallState::OfferSent(UnixMillis now) {
  // Sending the offer again keeps the first time, otherwise each resend would extend the ringing
  // limit.
  if (Out && Sent == 0) Sent = now.count();
}

bool CallState::Tick(UnixMillis now) {
  if (Phase != kCallOutgoing && Phase != kCallRinging) return false;
  int64_t from = Created, limit = kRingLimitMs;
  // Created at 0 and never sent, a call is missed after 120,000; sent at 100,000, it runs until
  // 145,000, and at exactly that time it is still alive.
  if (Out && Sent == 0) {
    limit = kUnsentOfferLimitMs;
  } else if (Out) {
    from = Sent;
  }
  if (now.Since(UnixMillis(from)) <= limit) return false;
  end("missed", now);
  return true;
}

std::optional<CallNote> CallState::Note() const {
  if (Phase != kCallEnded) return std::nullopt;
  CallNote n{.Kind = Kind, .Out = Out};
  if (Answered != 0) {
    // Answered at 10,000 and ended at 12,900 gives 2.
    n.Dur = UnixMillis(Ended).Since(UnixMillis(Answered)) / 1000;  // whole seconds, toward zero
    return n;
  }
  n.Missed = true;
  if (Reason == "busy" || Reason == "reject") {
    n.Why = Reason;
  } else if (Out && Reason == "hangup") {
    n.Why = "cancel";
  }
  return n;
}

UnixMillis CallState::Start() const { return UnixMillis(Out && Sent != 0 ? Sent : Created); }

Bytes CallState::OfferPK() const { return PQ ? PQ->EncapsulationKey().Bytes() : Bytes(); }

bool Calls::Busy() const { return Cur && Cur->Phase != kCallEnded; }

Result<CallState*> Calls::Outgoing(std::string contact, std::string kind, UnixMillis now) {
  if (Busy()) return Fail(ErrBusy());
  Cur = NewCallState(NewID(), std::move(contact), std::move(kind), true, now);
  return &*Cur;
}

CallState* Calls::Incoming(std::string id, std::string contact, std::string kind, UnixMillis now) {
  if (Busy()) return nullptr;
  Cur = NewCallState(std::move(id), std::move(contact), std::move(kind), false, now);
  return &*Cur;
}

Crossing Calls::Crossed(std::string_view id, std::string_view contact, std::chrono::milliseconds age) const {
  if (!Cur || !Cur->Out || Cur->Phase != kCallOutgoing || Cur->Contact != contact || Cur->ID == id ||
      age > kCrossWindow) {
    return {};
  }
  // The own offer has not gone out, so it yields whatever the IDs are.
  if (Cur->Sent == 0) return {.IncomingWins = true, .Crossed = true};
  // If the own ID starts with 7 and the incoming one with 3, the incoming wins here; the peer sees
  // them swapped and keeps its own, so both settle on the same call.
  return {.IncomingWins = id < std::string_view(Cur->ID), .Crossed = true};
}

}  // namespace zelvo::core
